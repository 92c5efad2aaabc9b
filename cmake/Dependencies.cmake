# Every third-party library comes from Debian's packages; pkg-config names them.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(YAMLCPP REQUIRED IMPORTED_TARGET yaml-cpp)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(OPENSSL REQUIRED IMPORTED_TARGET libcrypto)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(LIBSSH REQUIRED IMPORTED_TARGET libssh)
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
pkg_check_modules(GSSAPI REQUIRED IMPORTED_TARGET krb5-gssapi krb5)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(VTERM REQUIRED IMPORTED_TARGET vterm)
pkg_check_modules(SIMDJSON REQUIRED IMPORTED_TARGET simdjson)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
find_package(nlohmann_json 3.11 REQUIRED)

# Debian ships cpp-httplib compiled (libcpp-httplib.so, with OpenSSL, zlib and Brotli
# support); its header must be included with the same definitions the library was built
# with, which pkg-config supplies.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
add_library(velmarine_httplib INTERFACE)
target_link_libraries(velmarine_httplib INTERFACE PkgConfig::HTTPLIB Threads::Threads)

if(VELMARINE_TESTS AND NOT VELMARINE_FUZZ)
  find_package(GTest REQUIRED)
endif()
if(VELMARINE_BENCH)
  find_package(benchmark REQUIRED)
endif()

# velmarine_module(NAME DEPS ...) — one static library per source folder. Sources are the
# folder's *.cc files; headers are included as "folder/file.h" from the src root.
#
# A module's public include path holds only its own headers: they are linked into
# build/include/NAME/<folder>/, so a module can include another module's header only
# when its DEPS reach that module, and an undeclared dependency fails to compile.
# Every module is also recorded in build/module_graph.txt for the include-layer test.
function(velmarine_module name)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
  if(ARG_SOURCES)
    set(srcs ${ARG_SOURCES})
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  endif()
  add_library(${name} STATIC ${srcs})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  velmarine_stage_headers(${name} ${folder})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE velmarine_warnings)
  set_property(GLOBAL APPEND PROPERTY VELMARINE_MODULES ${name})
  set_property(GLOBAL PROPERTY VELMARINE_MODULE_FOLDER_${name} ${folder})
  set_property(GLOBAL PROPERTY VELMARINE_MODULE_DEPS_${name} ${ARG_DEPS})
endfunction()

# velmarine_stage_headers(TARGET FOLDER) — links the headers of src/FOLDER into a folder
# of TARGET's own and makes that folder TARGET's public include path.
function(velmarine_stage_headers target folder)
  set(staged ${PROJECT_BINARY_DIR}/include/${target})
  file(GLOB headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${folder}/*.h
                                      ${PROJECT_SOURCE_DIR}/src/${folder}/*.inc)
  file(REMOVE_RECURSE ${staged})
  file(MAKE_DIRECTORY ${staged}/${folder})
  foreach(header IN LISTS headers)
    get_filename_component(file_name ${header} NAME)
    file(CREATE_LINK ${header} ${staged}/${folder}/${file_name} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PUBLIC ${staged})
endfunction()

# velmarine_write_module_graph(FILE) — one line per module, from the bottom of the graph
# up: "name folder dep dep ...", naming only our own modules among the DEPS.
function(velmarine_write_module_graph file)
  get_property(modules GLOBAL PROPERTY VELMARINE_MODULES)
  set(text "")
  foreach(module IN LISTS modules)
    get_property(folder GLOBAL PROPERTY VELMARINE_MODULE_FOLDER_${module})
    get_property(deps GLOBAL PROPERTY VELMARINE_MODULE_DEPS_${module})
    set(line "${module} ${folder}")
    foreach(dep IN LISTS deps)
      if(dep IN_LIST modules)
        string(APPEND line " ${dep}")
      endif()
    endforeach()
    string(APPEND text "${line}\n")
  endforeach()
  file(WRITE ${file} "${text}")
endfunction()

# velmarine_test(NAME SOURCES ... DEPS ...) — one GoogleTest executable registered with CTest.
function(velmarine_test name)
  cmake_parse_arguments(ARG "FULL_LEAK_STACKS" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_FULL_LEAK_STACKS)
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/leak_stacks/full_leak_stacks.cc)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} velmarine_test_support velmarine_test_main velmarine_warnings)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "VELMARINE_SOURCE_DIR=${PROJECT_SOURCE_DIR};HOME=${CMAKE_BINARY_DIR}/test-home;XDG_DATA_HOME=${CMAKE_BINARY_DIR}/test-home/.local/share" LABELS "${ARG_LABELS}")
endfunction()
