# Shared compile settings and the folder = library / folder = test executable helpers.
# docs/build.md says what keeps the build light.

add_library(tunestead_options INTERFACE)
target_compile_options(tunestead_options INTERFACE -Wall -Wextra -Wshadow)
# The presets scripts/test builds (asan, release) turn every warning of the project's own code into
# an error, with GCC, which CI builds with. GCC reports no warning of its parser from a system
# header; those its optimizer finds after inlining (a maybe-uninitialized member of a variant, a
# bound of a string's copy) it may place in one, as a later GCC or other inlining may do on any
# machine: those stay warnings, to be looked at, not a failed CI run.
option(TUNESTEAD_WARNINGS_AS_ERRORS "Fail the build on a warning of the project's own code (GCC)" OFF)
if(TUNESTEAD_WARNINGS_AS_ERRORS AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(tunestead_options INTERFACE -Werror
        -Wno-error=maybe-uninitialized -Wno-error=array-bounds -Wno-error=stringop-overflow
        -Wno-error=stringop-overread -Wno-error=restrict -Wno-error=free-nonheap-object
        -Wno-error=dangling-pointer -Wno-error=use-after-free)
endif()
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
# Everything runs threads. glib's flags bring -pthread (it defines _REENTRANT) to some targets
# only; everywhere, it keeps the flags the same for the shared precompiled headers.
target_compile_options(tunestead_options INTERFACE -pthread)
target_link_options(tunestead_options INTERFACE -pthread)

# mold links the many test executables far faster than the default linker (GCC 12 knows
# -fuse-ld=mold; CMake 3.25 has no LINKER_TYPE yet).
find_program(TUNESTEAD_MOLD mold)
option(TUNESTEAD_USE_MOLD "Link with mold when it is installed" ON)
if(TUNESTEAD_MOLD AND TUNESTEAD_USE_MOLD)
    add_link_options(-fuse-ld=mold)
endif()

# Unity builds: each library and test executable compiles its files in batches, so Qt, QCoro
# and the test fixtures are parsed and instantiated once per batch instead of once per file.
# File-local names must then be unique within a target; turn this off to find a collision in
# new code (a unity build fails on it with a redefinition or an ambiguity).
option(TUNESTEAD_UNITY_BUILD "Compile each library and test executable in batches of files" ON)
set(TUNESTEAD_UNITY_BATCH_SIZE 40 CACHE STRING "Files per unity batch")
function(_tunestead_unity target)
    set_target_properties(${target} PROPERTIES
        UNITY_BUILD ${TUNESTEAD_UNITY_BUILD} UNITY_BUILD_BATCH_SIZE ${TUNESTEAD_UNITY_BATCH_SIZE})
    if(TUNESTEAD_UNITY_BUILD)
        # A batch includes its .cpp files, which GCC then warns about as if they were headers
        # whenever a class there holds a file-local type; the build without batches still warns
        # where that matters. Clang has no such warning (and warns about the unknown flag).
        target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
        # A batch includes its files by absolute path, which then stands in __FILE__ (Qt's log
        # macros) and would keep another clone from hitting the compiler cache; relative to the
        # source folder, it is the same in every clone.
        target_compile_options(${target} PRIVATE -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
    endif()
endfunction()

# Precompiled headers: what most files include. All libraries share one, built once by
# tunestead_pch; the tests share one per GUI layer (below). Project headers stay out, so a
# change to them rebuilds only their users and the compiler cache can share the headers between
# clones.
set(TUNESTEAD_PCH_HEADERS
    <QByteArray> <QDateTime> <QHash> <QJsonArray> <QJsonDocument> <QJsonObject> <QJsonValue> <QList>
    <QLoggingCategory> <QMap> <QObject> <QPointer> <QString> <QStringList> <QUrl> <QUuid> <QVariant>
    <qcoro/qcorotask.h>
    <algorithm> <chrono> <exception> <functional> <memory> <mutex> <optional> <stdexcept> <utility> <vector>)
set(TUNESTEAD_TEST_PCH_HEADERS ${TUNESTEAD_PCH_HEADERS} <QTest> <QSignalSpy> <QTemporaryDir>)

# tunestead_pch_holder(<target> HEADERS ... LINKS ...): a library that only builds a
# precompiled header for others to reuse.
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/tunestead_pch.cpp CONTENT "// Builds a shared precompiled header.\n")
function(tunestead_pch_holder target)
    cmake_parse_arguments(ARG "" "" "HEADERS;LINKS" ${ARGN})
    # Static, not an object library: only those run a step after their build.
    add_library(${target} STATIC ${PROJECT_BINARY_DIR}/tunestead_pch.cpp)
    set_target_properties(${target} PROPERTIES AUTOMOC OFF AUTORCC OFF)
    target_link_libraries(${target} PRIVATE tunestead_options ${ARG_LINKS})
    target_precompile_headers(${target} PRIVATE ${ARG_HEADERS})
    # The checksum ccache hashes in place of the header (see pch_checksum.cmake), beside the
    # compiler's own file (GCC's .gch, clang's .pch).
    set(header ${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${target}.dir/cmake_pch.hxx)
    string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
    separate_arguments(flags UNIX_COMMAND "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${config}}")
    set(property "$<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>")
    set(definitions "$<$<BOOL:${property}>:-D$<JOIN:${property},;-D>>")
    set(property "$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>")
    set(includes "$<$<BOOL:${property}>:-I$<JOIN:${property},;-I>>")
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -DHEADER=${header} -DCHECKSUM=${header}${CMAKE_PCH_EXTENSION}.sum
            -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
            -DBINARY_DIR=${PROJECT_BINARY_DIR} -P ${PROJECT_SOURCE_DIR}/cmake/pch_checksum.cmake --
            ${CMAKE_CXX_COMPILER} ${flags} -std=c++${CMAKE_CXX_STANDARD}
            "$<TARGET_PROPERTY:${target},COMPILE_OPTIONS>" "${definitions}" "${includes}"
        COMMAND_EXPAND_LISTS VERBATIM)
endfunction()

# A file that includes nothing but pays for loading the header: the moc collection of a target,
# empty where the target's files include their moc code (every library file and test).
function(_tunestead_skip_pch_for_moc target)
    set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/mocs_compilation.cpp
        PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()

# Off only to measure the build without them (docs/build.md).
option(TUNESTEAD_PCH "Share the precompiled headers" ON)
if(TUNESTEAD_PCH)
    tunestead_pch_holder(tunestead_pch HEADERS ${TUNESTEAD_PCH_HEADERS} LINKS Qt6::Core QCoro6::Core)
endif()

# Flags for the tests' own code only: their executables' files and the precompiled headers those
# use. The sanitizer build leaves UBSan out of them (ASan stays): it made the tests' batches cost
# half as much again, for checks of the tests' own code only; the libraries and the programs the
# tests start keep both (docs/build.md).
set(TUNESTEAD_TEST_CODE_FLAGS "" CACHE STRING "Compile flags of the tests' own code")
separate_arguments(_tunestead_test_code_flags UNIX_COMMAND "${TUNESTEAD_TEST_CODE_FLAGS}")

# <QTest> brings in the GUI test helpers when QT_GUI_LIB or QT_WIDGETS_LIB is defined, and a
# precompiled header only serves files compiled with the same such macros: one header per layer.
# Qt's test module also defines each target's own folders (for QFINDTESTDATA, which no test
# uses), which would keep every test executable apart.
get_target_property(_qt_test_definitions Qt6::Test INTERFACE_COMPILE_DEFINITIONS)
list(FILTER _qt_test_definitions EXCLUDE REGEX "^QT_TESTCASE_")
set_property(TARGET Qt6::Test PROPERTY INTERFACE_COMPILE_DEFINITIONS ${_qt_test_definitions})
set(_tunestead_layer_qt_core Qt6::Core)
set(_tunestead_layer_qt_gui Qt6::Gui)
set(_tunestead_layer_qt_widgets Qt6::Widgets)
if(TUNESTEAD_PCH)
    foreach(layer core gui widgets)
        tunestead_pch_holder(tunestead_pch_test_${layer} HEADERS ${TUNESTEAD_TEST_PCH_HEADERS}
            LINKS ${_tunestead_layer_qt_${layer}} Qt6::Network Qt6::Test QCoro6::Core)
        target_compile_options(tunestead_pch_test_${layer} PRIVATE ${_tunestead_test_code_flags})
    endforeach()
endif()

# tunestead_library(<target> SOURCES ... [DEPS ...])
function(tunestead_library target)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
    add_library(${target} STATIC ${ARG_SOURCES})
    target_link_libraries(${target} PUBLIC tunestead_options ${ARG_DEPS})
    # The shared header needs QCoro's include folder even where the library itself does not.
    target_link_libraries(${target} PRIVATE Qt6::Core QCoro6::Core)
    if(TUNESTEAD_PCH)
        target_precompile_headers(${target} REUSE_FROM tunestead_pch)
    endif()
    _tunestead_skip_pch_for_moc(${target})
    _tunestead_unity(${target})
endfunction()

# Every test runs in the sanitizer build; `sanitize_tests` builds them all and what they start.
add_custom_target(sanitize_tests)

# The tests that start the program (or open its windows under a window manager) run once more
# against the release flags, the build users run: `release_tests` builds only what they need,
# and they carry the label `release`.
add_custom_target(release_tests)
# tunestead_release_test(<test> <targets>...): <test> runs in the release pass too, with <targets>.
function(tunestead_release_test test)
    set_property(TEST ${test} APPEND PROPERTY LABELS release)
    add_dependencies(release_tests ${ARGN})
endfunction()

# tunestead_test(<name> SOURCES ... [DEPS ...] [GUI | WIDGETS] [XVFB] [RELEASE] [TIMEOUT s] [LABELS ...]): one
# executable for a folder's *_test.cpp files; each file registers its QtTest classes with
# TUNESTEAD_TEST. The tests run in the lightest application what they link allows: a
# QCoreApplication, a QGuiApplication once Qt GUI is linked (pixmaps, fonts, the clipboard,
# opening URLs), a QApplication once Qt Widgets is. GUI or WIDGETS ask for at least that one.
# XVFB runs them on an X display of their own (xvfb-run) instead of the offscreen platform; where
# xvfb-run is missing the test fails saying so, as it could check nothing (scripts/setup installs
# it). RELEASE runs it in the release pass too (tunestead_release_test).
function(tunestead_test name)
    cmake_parse_arguments(ARG "GUI;WIDGETS;XVFB;RELEASE" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
    set(application core)
    if(ARG_WIDGETS)
        set(application widgets)
    elseif(ARG_GUI)
        set(application gui)
    endif()
    add_executable(${name}_test ${ARG_SOURCES})
    target_compile_options(${name}_test PRIVATE ${_tunestead_test_code_flags})
    target_link_libraries(${name}_test PRIVATE
        tunestead_options tunestead_testing ${ARG_DEPS} Qt6::Test QCoro6::Core)
    set_target_properties(${name}_test PROPERTIES TUNESTEAD_TEST_APPLICATION ${application})
    set_property(GLOBAL APPEND PROPERTY TUNESTEAD_TEST_TARGETS ${name}_test)
    _tunestead_skip_pch_for_moc(${name}_test)
    _tunestead_unity(${name}_test)
    set(command ${name}_test)
    set(platform offscreen)
    if(ARG_XVFB)
        find_program(XVFB_RUN xvfb-run)
        if(XVFB_RUN)
            set(command ${XVFB_RUN} -a -s "-screen 0 1280x1024x24" $<TARGET_FILE:${name}_test>)
        else()
            set(command sh -c "echo 'xvfb-run is missing: scripts/setup installs it' >&2 && false")
        endif()
        set(platform xcb)
    endif()
    add_test(NAME ${name} COMMAND ${command})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    set_tests_properties(${name} PROPERTIES
        TIMEOUT ${ARG_TIMEOUT}
        ENVIRONMENT "QT_QPA_PLATFORM=${platform};QT_LOGGING_RULES=*.debug=false"
        LABELS "${ARG_LABELS}")
    add_dependencies(sanitize_tests ${name}_test)
    if(ARG_RELEASE)
        tunestead_release_test(${name} ${name}_test)
    endif()
endfunction()

# tunestead_test_under_window_manager(<name> <class> [functions...]): runs the QtTest class <class>
# of <name>'s test executable again (only the functions named, when any are) on an X display of
# its own, where the class starts openbox: once with Qt's own font and once with qt6ct's, as
# desktop users have them.
function(tunestead_test_under_window_manager name class)
    find_program(XVFB_RUN xvfb-run)
    foreach(theme default qt6ct)
        set(test ${name}_openbox)
        set(environment "QT_QPA_PLATFORM=xcb;QT_LOGGING_RULES=*.debug=false;TUNESTEAD_TEST_CLASS=${class}")
        if(theme STREQUAL "qt6ct")
            set(test ${name}_openbox_qt6ct)
            list(APPEND environment "QT_QPA_PLATFORMTHEME=qt6ct")
        endif()
        if(XVFB_RUN)
            add_test(NAME ${test}
                     COMMAND ${XVFB_RUN} -a -s "-screen 0 1280x1024x24" $<TARGET_FILE:${name}_test> ${ARGN})
        else()
            add_test(NAME ${test} COMMAND sh -c "echo 'xvfb-run is missing: scripts/setup installs it' >&2 && false")
        endif()
        set_tests_properties(${test} PROPERTIES TIMEOUT 300 LABELS process ENVIRONMENT "${environment}")
    endforeach()
endfunction()

# tunestead_test_with_real_stores(<name> <class>): runs the QtTest class <class> of <name>'s test
# executable once per Secret Service store users have (gnome-keyring, KeePassXC, KWallet), the
# real program, each started by the class on a bus and a display of its own. Without
# TUNESTEAD_REAL_STORE (the executable's own entry) the class skips. They run in the release pass
# when <name>'s own entry does.
function(tunestead_test_with_real_stores name class)
    foreach(store gnome-keyring keepassxc kwallet)
        string(REPLACE "-" "_" entry ${store})
        add_test(NAME ${name}_real_${entry} COMMAND ${name}_test)
        set_tests_properties(${name}_real_${entry} PROPERTIES TIMEOUT 240 LABELS process ENVIRONMENT
            "QT_QPA_PLATFORM=offscreen;QT_LOGGING_RULES=*.debug=false;TUNESTEAD_TEST_CLASS=${class};TUNESTEAD_REAL_STORE=${store}")
        get_test_property(${name} LABELS labels)
        if("release" IN_LIST labels)
            tunestead_release_test(${name}_real_${entry} ${name}_test)
        endif()
    endforeach()
endfunction()

# The GUI layer a target's compile definitions come from: widgets, gui or core. Walks what the
# target links and, through usage requirements, what those link in turn (private links of
# static libraries carry no definitions).
function(_tunestead_gui_layer out target)
    set(layer core)
    set(seen "")
    get_target_property(pending ${target} LINK_LIBRARIES)
    while(pending)
        list(POP_FRONT pending item)
        string(REGEX REPLACE "::@.*$" "" item "${item}")
        if(item STREQUAL "" OR item MATCHES "^\\$<" OR NOT TARGET "${item}" OR item IN_LIST seen)
            continue()
        endif()
        list(APPEND seen ${item})
        if(item MATCHES "^Qt6?::Widgets$")
            set(layer widgets)
            break()
        elseif(item MATCHES "^Qt6?::Gui$")
            set(layer gui)
        endif()
        get_target_property(next ${item} INTERFACE_LINK_LIBRARIES)
        if(next)
            list(APPEND pending ${next})
        endif()
    endwhile()
    set(${out} ${layer} PARENT_SCOPE)
endfunction()

# Once every folder has been added (all links are known), each test gets its layer's main and
# header.
function(_tunestead_share_test_headers)
    get_property(tests GLOBAL PROPERTY TUNESTEAD_TEST_TARGETS)
    set(rank_core 0)
    set(rank_gui 1)
    set(rank_widgets 2)
    foreach(test ${tests})
        _tunestead_gui_layer(layer ${test})
        get_target_property(asked ${test} TUNESTEAD_TEST_APPLICATION)
        if(rank_${asked} GREATER rank_${layer})
            set(layer ${asked})
        endif()
        target_link_libraries(${test} PRIVATE tunestead_test_main_${layer})
        if(TUNESTEAD_PCH)
            target_precompile_headers(${test} REUSE_FROM tunestead_pch_test_${layer})
        endif()
    endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _tunestead_share_test_headers)
