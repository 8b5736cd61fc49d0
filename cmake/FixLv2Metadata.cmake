# Mends the framework-generated LV2 metadata so that it validates against the
# LV2 schemas (lv2_validate). Run after the framework writes the .ttl files:
#   cmake -DBUNDLE=<dir>.lv2 -DPLUGIN_URI=<uri> -P FixLv2Metadata.cmake
# Each edit is idempotent.

if(NOT BUNDLE OR NOT PLUGIN_URI)
    message(FATAL_ERROR "BUNDLE and PLUGIN_URI are required")
endif()

# dsp.ttl: doap:maintainer and doap:release belong to a doap:Project.
file(READ "${BUNDLE}/dsp.ttl" dsp)
string(REPLACE "\ta lv2:Plugin ;\n\tdoap:name" "\ta lv2:Plugin , doap:Project ;\n\tdoap:name" dsp "${dsp}")
file(WRITE "${BUNDLE}/dsp.ttl" "${dsp}")

# ui.ttl: ui:noUserResize is a feature, opts:interface is extension data.
file(READ "${BUNDLE}/ui.ttl" ui)
string(REPLACE "\t\topts:interface ,\n\t\tui:noUserResize ,\n\t\tui:resize ;"
               "\t\topts:interface ,\n\t\tui:resize ;" ui "${ui}")
string(REPLACE "\tlv2:optionalFeature\n\t\tui:resize ,\n\t\topts:interface ,\n\t\tui:touch ,\n\t\topts:options ;"
               "\tlv2:optionalFeature\n\t\tui:resize ,\n\t\tui:noUserResize ,\n\t\tui:touch ,\n\t\topts:options ;" ui "${ui}")
file(WRITE "${BUNDLE}/ui.ttl" "${ui}")

# manifest.ttl: the framework lists the plug-in's one program as a preset
# that restores program 0, which changes nothing: the factory presets take
# its place in the hosts' menus.
file(READ "${BUNDLE}/manifest.ttl" manifest)
string(REGEX REPLACE "<[^>\n]*:preset1>\n\ta pset:Preset ;[^.]*\\^\\^xsd:int ; \\] \\.\n\n?" "" manifest "${manifest}")
if(manifest MATCHES ":Program>")
    message(FATAL_ERROR "FixLv2Metadata: the framework's program preset is still in ${BUNDLE}/manifest.ttl")
endif()
file(WRITE "${BUNDLE}/manifest.ttl" "${manifest}")
