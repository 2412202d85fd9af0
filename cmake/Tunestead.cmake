# Shared compile settings and the folder = library / folder = test executable helpers.

add_library(tunestead_options INTERFACE)
target_compile_options(tunestead_options INTERFACE -Wall -Wextra -Wshadow)
target_compile_definitions(tunestead_options INTERFACE
    QT_NO_CAST_FROM_ASCII
    QT_NO_URL_CAST_FROM_STRING
    QT_USE_QSTRINGBUILDER
    QT_NO_KEYWORDS
    TUNESTEAD_BUNDLE_ID="${TUNESTEAD_BUNDLE_ID}"
    TUNESTEAD_APP_NAME="${TUNESTEAD_APP_NAME}"
    TUNESTEAD_VERSION="${PROJECT_VERSION}"
    TUNESTEAD_BUILD_NUMBER="${TUNESTEAD_BUILD_NUMBER}")
target_include_directories(tunestead_options INTERFACE ${PROJECT_SOURCE_DIR})

# tunestead_library(<target> SOURCES ... [DEPS ...])
function(tunestead_library target)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
    add_library(${target} STATIC ${ARG_SOURCES})
    target_link_libraries(${target} PUBLIC tunestead_options ${ARG_DEPS})
endfunction()

# The sanitizer pass builds and runs only these folders' tests (the runtime kit, test support,
# the store and the single-instance guard), so a CI run on two cores stays short.
set(TUNESTEAD_SANITIZE_TESTS_REGEX "^(kit_|testing|app_persistence_|platform_single_instance)")
add_custom_target(sanitize_tests)

# tunestead_test(<name> SOURCES ... [DEPS ...]): one executable for a folder's
# *_test.cpp files; each file registers its QtTest classes with TUNESTEAD_TEST.
function(tunestead_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
    add_executable(${name}_test ${ARG_SOURCES})
    target_link_libraries(${name}_test PRIVATE tunestead_options tunestead_testing tunestead_test_main ${ARG_DEPS} Qt6::Test)
    add_test(NAME ${name} COMMAND ${name}_test)
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    set_tests_properties(${name} PROPERTIES
        TIMEOUT ${ARG_TIMEOUT}
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_LOGGING_RULES=*.debug=false"
        LABELS "${ARG_LABELS}")
    if(name MATCHES "${TUNESTEAD_SANITIZE_TESTS_REGEX}")
        set_property(TEST ${name} APPEND PROPERTY LABELS sanitize)
        add_dependencies(sanitize_tests ${name}_test)
    endif()
endfunction()
