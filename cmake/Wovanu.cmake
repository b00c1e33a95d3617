# wovanu_library(<target> [DEPS <targets>...] [PRIVATE_DEPS <targets>...])
# A static library from every .cpp of the calling folder (not its tests/).
function(wovanu_library target)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  add_library(${target} STATIC ${sources})
  # The folder's files are compiled together, for the reason the tests are (see wovanu_tests);
  # names a file keeps to itself must differ from the other files'.
  _wovanu_unity(${target} ${sources})
  target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  _wovanu_optimised_pch(${target} ${ARG_DEPS})
endfunction()

# Sets WOVANU_LOG_HEADERS to the names of the tree's headers that include the log's, directly or
# through one another, and the log's own: nearly every folder has files that write to the log, so
# its header is the one most of the tree includes.
function(_wovanu_log_headers)
  file(GLOB_RECURSE headers "${PROJECT_SOURCE_DIR}/*.h")
  list(FILTER headers EXCLUDE REGEX "^${CMAKE_BINARY_DIR}/")
  set(found Log)
  set(grown TRUE)
  while(grown)
    set(grown FALSE)
    list(JOIN found "|" names)
    foreach(header IN LISTS headers)
      get_filename_component(name "${header}" NAME_WE)
      if(NOT name IN_LIST found)
        file(STRINGS "${header}" hits REGEX "#include \"([^\"]*/)?(${names})\\.h\"")
        if(hits)
          list(APPEND found ${name})
          set(grown TRUE)
        endif()
      endif()
    endforeach()
  endwhile()
  set(WOVANU_LOG_HEADERS ${found} PARENT_SCOPE)
endfunction()
_wovanu_log_headers()

# _wovanu_unity(<target> <sources>...)
# Compiles the target's files as one, except that the files that include the log's header
# (directly or through the headers above) are compiled as a second one: a change to that header
# compiled every folder whole again, and most of a folder's files never write to the log.
function(_wovanu_unity target)
  list(JOIN WOVANU_LOG_HEADERS "|" names)
  foreach(source IN LISTS ARGN)
    file(STRINGS "${source}" hits REGEX "#include \"([^\"]*/)?(${names})\\.h\"")
    if(hits)
      set_source_files_properties("${source}" PROPERTIES UNITY_GROUP log)
    else()
      set_source_files_properties("${source}" PROPERTIES UNITY_GROUP rest)
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()

# wovanu_program_pch(<program>...)
# A program of one or two files parses the standard headers (and Qt's, where it draws) from the
# precompiled header the libraries it links were built with: it is optimised as they are, and
# parsing those headers again took most of its compile, each time a header under it changed.
function(wovanu_program_pch)
  foreach(program IN LISTS ARGN)
    get_target_property(links ${program} LINK_LIBRARIES)
    _wovanu_optimised_pch(${program} ${links})
  endforeach()
endfunction()

# _wovanu_optimised_pch(<target> <links>...)
# Gives an optimised target the precompiled header of its kind: on Qt (which <links> pull in),
# position-independent, or plain.
function(_wovanu_optimised_pch target)
  _wovanu_uses_qt(qt ${ARGN})
  get_target_property(pic ${target} POSITION_INDEPENDENT_CODE)
  if(qt)
    _wovanu_pch(wv_pch_qt LIBRARY QT)
    target_precompile_headers(${target} REUSE_FROM wv_pch_qt)
  elseif(pic)
    _wovanu_pch(wv_pch_pic LIBRARY PIC)
    target_precompile_headers(${target} REUSE_FROM wv_pch_pic)
  else()
    _wovanu_pch(wv_pch LIBRARY)
    target_precompile_headers(${target} REUSE_FROM wv_pch)
  endif()
  # A header made with other code-generation flags is silently parsed again in every file.
  target_compile_options(${target} PRIVATE -Winvalid-pch)
endfunction()

# The headers most files parse (the standard library's, GoogleTest's in the tests, Qt's in the
# code on Qt), compiled once for all targets built with the same code-generation flags: parsing
# them took most of the compile time of a file. The JSON library's too: the SDK's files use it
# throughout, and its parser's templates, instantiated in the header once, took each of those
# files seconds. A precompiled header must share the file's position-independence (Qt asks for
# shared code; the folders below platform/ build theirs so), hence a header for each kind.
set(WOVANU_PCH_HEADERS <algorithm> <atomic> <chrono> <cstdint> <cstdlib> <cstring> <filesystem>
    <fstream> <functional> <map> <memory> <mutex> <optional> <set> <sstream> <string>
    <string_view> <thread> <vector> <nlohmann/json.hpp>)
set(WOVANU_QT_PCH_HEADERS <QApplication> <QImage> <QPainter> <QPointer> <QWidget>)

# _wovanu_pch(<holder> [LIBRARY] [QT] [PIC])
# A target that only builds a precompiled header for others to reuse: the standard headers,
# GoogleTest's unless LIBRARY, the Qt headers with QT.
function(_wovanu_pch holder)
  cmake_parse_arguments(ARG "LIBRARY;QT;PIC" "" "" ${ARGN})
  if(TARGET ${holder})
    return()
  endif()
  set(source "${CMAKE_BINARY_DIR}/${holder}.cpp")
  if(NOT EXISTS "${source}")
    file(WRITE "${source}" "")
  endif()
  add_library(${holder} OBJECT "${source}")
  set(headers ${WOVANU_PCH_HEADERS})
  if(NOT ARG_LIBRARY)
    list(APPEND headers <gtest/gtest.h>)
    target_link_libraries(${holder} PRIVATE GTest::gmock)
    # Built as the tests that reuse it are (see wovanu_tests).
    target_compile_options(${holder} PRIVATE -O0 -g)
  endif()
  if(ARG_QT)
    find_package(Qt6 REQUIRED COMPONENTS Widgets)
    list(APPEND headers ${WOVANU_QT_PCH_HEADERS})
    target_link_libraries(${holder} PRIVATE Qt6::Widgets)
    if(NOT ARG_LIBRARY)
      # Qt's test header took the screens' and the application's test files two seconds each.
      # Only its folders are taken from Qt's test library: that library also defines the test
      # program's build folder, which differs from program to program, and a definition that
      # differs from the precompiled header's makes the compiler refuse it.
      find_package(Qt6 REQUIRED COMPONENTS Test)
      list(APPEND headers <QTest>)
      target_include_directories(${holder} SYSTEM PRIVATE
        $<TARGET_PROPERTY:Qt6::Test,INTERFACE_INCLUDE_DIRECTORIES>)
    endif()
  endif()
  # A program is position-independent as an executable (the compiler's default) unless it is on
  # Qt, which asks for shared code; a library is what its folder makes it.
  if(ARG_QT OR ARG_PIC)
    set_target_properties(${holder} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  else()
    set_target_properties(${holder} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  endif()
  target_precompile_headers(${holder} PRIVATE ${headers})
endfunction()

# Sets <out> to whether any of the given targets, or anything they link publicly, is Qt Widgets.
function(_wovanu_uses_qt out)
  set(seen "")
  set(pending ${ARGN})
  set(found FALSE)
  while(pending AND NOT found)
    list(POP_FRONT pending item)
    if(item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen "${item}")
    if(item MATCHES "^Qt6::")
      set(found TRUE)
    elseif(TARGET "${item}")
      get_target_property(links "${item}" INTERFACE_LINK_LIBRARIES)
      if(links)
        list(APPEND pending ${links})
      endif()
    endif()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# wovanu_tests(<name> DEPS <targets>... [PROPERTIES <properties>...])
# One test program from tests/*.cpp of the calling folder; every GoogleTest case becomes its own
# ctest test, with the PROPERTIES given (a fixture the tests need, say). The shared test main gives each program fresh data and cache folders so
# no test ever touches the real home folder.
function(wovanu_tests name)
  cmake_parse_arguments(ARG "" "" "DEPS;PROPERTIES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp")
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  # The test files of a folder are compiled together, as one file that includes them all: each
  # alone spent most of its time on what they all share (the headers past the precompiled ones,
  # the same templates instantiated and their code generated again). So names a test file keeps
  # to itself must differ from its neighbours'. The tests' own code is not optimised, which
  # compiles in under half the time its optimised build took; the code under test is built as
  # the program uses it. Unlike the optimised code, a test carries its variables: a failing test
  # is where a debugger is most often wanted, and unoptimised code describes them cheaply.
  _wovanu_unity(${name} ${sources})
  target_compile_options(${name} PRIVATE -O0 -g)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} wv_test_main GTest::gmock)
  # The clients of the test servers reach them through the network module, opened at run time:
  # a test program built alone would find none and fail as if the network did.
  if("wv_platform_net_testing" IN_LIST ARG_DEPS)
    wovanu_needs_beside(${name} wovanu-net)
  endif()
  # The libraries under test are linked ahead of the tests' own objects. Both instantiate the
  # same templates (strings, containers, the value type), and the linker keeps the first copy of
  # each it reads: with the tests' objects first, the code under test ran their unoptimised
  # copies, and the tests that run much of it took half as long again.
  set(under_test "")
  foreach(dep IN LISTS ARG_DEPS)
    if(TARGET ${dep})
      get_target_property(type ${dep} TYPE)
      get_target_property(imported ${dep} IMPORTED)
      if(type STREQUAL "STATIC_LIBRARY" AND NOT imported)
        list(APPEND under_test "$<TARGET_FILE:${dep}>")
      endif()
    endif()
  endforeach()
  if(under_test)
    # Each path its own argument, which CMake quotes: pasted into one SHELL: string, a build
    # folder with a space in its path split into words the linker could not find. None of
    # these repeats, so CMake's folding of repeated options leaves the order as it is.
    target_link_options(${name} PRIVATE -Wl,--whole-archive ${under_test} -Wl,--no-whole-archive)
  endif()
  _wovanu_uses_qt(qt ${ARG_DEPS})
  if(qt)
    _wovanu_pch(wv_test_pch_qt QT)
    target_precompile_headers(${name} REUSE_FROM wv_test_pch_qt)
  else()
    _wovanu_pch(wv_test_pch)
    target_precompile_headers(${name} REUSE_FROM wv_test_pch)
  endif()
  # A header made with other code-generation flags is silently parsed again in every file:
  # say so, as that costs the whole saving without failing anything.
  target_compile_options(${name} PRIVATE -Winvalid-pch)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
    # The properties are handed on as one flat list of name-value pairs, so a value must not
    # hold a ";": a second variable in ENVIRONMENT would pair off everything after it.
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" ${ARG_PROPERTIES})
endfunction()

# wovanu_needs_beside(<target> <needed>...)
# What <target> needs in place when it runs, built whenever it is: programs and shared objects
# it starts or opens (targets), or the bundle (wv_bundle). A dependency between the targets
# would hold back even <target>'s compiles until all of that is built and linked, the bundle's
# recorded help videos last, though nothing it compiles reads any of it; its link waits
# instead. A needed program or shared object linked again links <target> again.
function(wovanu_needs_beside target)
  foreach(needed IN LISTS ARGN)
    if(needed STREQUAL "wv_bundle")
      set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${WOVANU_BUNDLE_READY}")
    else()
      set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "$<TARGET_FILE:${needed}>")
    endif()
  endforeach()
endfunction()

# wovanu_code_stamp(<program> <out-var>)
# Sets <out-var> to a file that changes only when what the build-time <program> runs changes
# (see CodeStamp.cmake). A step that runs <program> depends on the stamp instead of on the
# program, so the program linked again with the same code leaves what it made in place.
function(wovanu_code_stamp program out)
  set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${program}.code-stamp")
  add_custom_command(OUTPUT "${stamp}"
    COMMAND ${CMAKE_COMMAND} "-DPROGRAM=$<TARGET_FILE:${program}>" "-DSTAMP=${stamp}"
            "-DOBJCOPY=${CMAKE_OBJCOPY}" -P "${PROJECT_SOURCE_DIR}/cmake/CodeStamp.cmake"
    DEPENDS ${program} "${PROJECT_SOURCE_DIR}/cmake/CodeStamp.cmake"
    VERBATIM)
  set(${out} "${stamp}" PARENT_SCOPE)
endfunction()

# wovanu_module(<target> [DEPS <targets>...])
# A shared object the program opens only when it needs it (platform/foundation/Module.h), made
# from every .cpp of the calling folder, named <target>.so and put beside the executable, where
# the program looks for it first. The static libraries it needs are linked into it (they are
# built position-independent for that) and kept to itself: the program's own copies of them
# stay the ones the program uses, and the module's log writes into the program's.
function(wovanu_module target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  add_library(${target} SHARED ${sources} "${PROJECT_SOURCE_DIR}/platform/foundation/module/ModuleEntry.cpp")
  set_target_properties(${target} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
  target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} wv_platform_foundation)
  target_link_options(${target} PRIVATE LINKER:--no-undefined LINKER:--exclude-libs,ALL)
  # Its files parse the standard headers from the precompiled header of the position-independent
  # libraries, as the programs do (see wovanu_program_pch): ModuleEntry.cpp, compiled again in
  # every module, includes the log's header, and parsing the standard headers was most of it.
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  _wovanu_optimised_pch(${target} ${ARG_DEPS})
endfunction()
