# The framework's modules, each compiled once per build tree, into the tier
# library that owns it. A module's own target then carries only its headers,
# definitions and system libraries, and links its tier: whatever links a
# module, our layers and the framework's plug-in wrappers alike, gets the
# compiled tier instead of compiling the module again.

# The configuration every user of the framework's headers must share with
# the code compiled from them.
add_library(vedodu_juce_config INTERFACE)
target_compile_definitions(vedodu_juce_config INTERFACE
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_MODAL_LOOPS_PERMITTED=1)
target_link_libraries(vedodu_juce_config INTERFACE
    juce::juce_recommended_config_flags
    juce::juce_recommended_warning_flags)

# Hidden symbols and position-independent code, as in the plug-in binaries
# that every library ends up in.
function(vedodu_library_properties target)
    set_target_properties(${target} PROPERTIES
        CXX_VISIBILITY_PRESET hidden
        C_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN TRUE
        POSITION_INDEPENDENT_CODE TRUE)
endfunction()

# vedodu_framework_tier(<tier> MODULES <module>... [DEFINITIONS <definition>...])
function(vedodu_framework_tier tier)
    cmake_parse_arguments(ARG "" "" "MODULES;DEFINITIONS" ${ARGN})
    add_library(${tier} STATIC)
    vedodu_library_properties(${tier})
    target_link_libraries(${tier} PUBLIC vedodu_juce_config)
    target_compile_definitions(${tier} PRIVATE ${ARG_DEFINITIONS})

    foreach(module IN LISTS ARG_MODULES)
        get_target_property(sources ${module} INTERFACE_SOURCES)
        set_property(GLOBAL PROPERTY VEDODU_SOURCES_${module} "${sources}")
        target_sources(${tier} PRIVATE ${sources})
        set_property(TARGET ${module} PROPERTY INTERFACE_SOURCES "")

        # The tier compiles with the module's requirements; the module's users
        # link the tier, without taking the tier's own requirements back.
        target_link_libraries(${tier} PRIVATE ${module})
        target_link_libraries(${module} INTERFACE $<LINK_ONLY:${tier}>)
    endforeach()
endfunction()

# vedodu_compile_framework(<target> <module>...): compiles the modules into a
# target of its own configuration (a host that enables plug-in hosting, say),
# whose own objects then stand in for the tiers'.
function(vedodu_compile_framework target)
    foreach(module IN LISTS ARGN)
        get_property(sources GLOBAL PROPERTY VEDODU_SOURCES_${module})
        if(NOT sources)
            get_target_property(sources ${module} INTERFACE_SOURCES)
        endif()
        target_sources(${target} PRIVATE ${sources})
    endforeach()
endfunction()

# Core, messages, data structures and audio buffers: no GUI, no network.
vedodu_framework_tier(vedodu_juce_base
    MODULES juce_core juce_events juce_data_structures juce_audio_basics)

# Graphics, components and the plug-in interfaces (which depend on the
# components). The framework names accessibility clients after the plug-in.
vedodu_framework_tier(vedodu_juce_gui
    MODULES juce_graphics juce_gui_basics juce_gui_extra juce_audio_processors
    DEFINITIONS JucePlugin_Name="Vedodu")

# The framework reads images through the system's libraries here, which it
# otherwise links only to the plug-in itself.
if(TARGET juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
    target_link_libraries(vedodu_juce_gui PUBLIC juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
endif()
