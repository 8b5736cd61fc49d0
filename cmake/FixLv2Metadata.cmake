# Mends the framework-generated LV2 metadata so that it validates against the
# LV2 schemas (lv2_validate). Run after the framework writes the .ttl files:
#   cmake -DBUNDLE=<dir>.lv2 -DPLUGIN_URI=<uri> -P FixLv2Metadata.cmake
# Each edit is idempotent.

if(NOT BUNDLE OR NOT PLUGIN_URI)
    message(FATAL_ERROR "BUNDLE and PLUGIN_URI are required")
endif()

# dsp.ttl: doap:maintainer and doap:release belong to a doap:Project; a patch
# parameter is not a port, so port properties do not apply to it (its scale
# points still tell hosts it is a switch).
file(READ "${BUNDLE}/dsp.ttl" dsp)
string(REPLACE "\ta lv2:Plugin ;\n\tdoap:name" "\ta lv2:Plugin , doap:Project ;\n\tdoap:name" dsp "${dsp}")
string(REPLACE "\tlv2:portProperty lv2:enumeration , lv2:toggled ;\n" "" dsp "${dsp}")
string(REPLACE "\tlv2:portProperty lv2:enumeration ;\n" "" dsp "${dsp}")
file(WRITE "${BUNDLE}/dsp.ttl" "${dsp}")

# ui.ttl: ui:noUserResize is a feature, opts:interface is extension data.
file(READ "${BUNDLE}/ui.ttl" ui)
string(REPLACE "\t\topts:interface ,\n\t\tui:noUserResize ,\n\t\tui:resize ;"
               "\t\topts:interface ,\n\t\tui:resize ;" ui "${ui}")
string(REPLACE "\tlv2:optionalFeature\n\t\tui:resize ,\n\t\topts:interface ,\n\t\topts:options ;"
               "\tlv2:optionalFeature\n\t\tui:resize ,\n\t\tui:noUserResize ,\n\t\topts:options ;" ui "${ui}")
file(WRITE "${BUNDLE}/ui.ttl" "${ui}")

# manifest.ttl: the program preset stores the framework's program property,
# which nothing defines; declare it.
file(READ "${BUNDLE}/manifest.ttl" manifest)
set(program "<${PLUGIN_URI}:Program>")
string(FIND "${manifest}" "${program}\n\ta rdf:Property" declared)
if(declared EQUAL -1)
    if(NOT manifest MATCHES "@prefix rdf:")
        set(manifest "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n${manifest}")
    endif()
    string(APPEND manifest "\n${program}\n\ta rdf:Property ;\n\trdfs:label \"Program\" ;\n"
                           "\trdfs:comment \"The plug-in's program number.\" .\n")
endif()
file(WRITE "${BUNDLE}/manifest.ttl" "${manifest}")
