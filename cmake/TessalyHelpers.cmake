# Helpers shared by every folder of the suite.

# Programs are installed in one folder, lib/tessaly under the prefix, since
# they look for their files beside themselves (HTML, data, Repository,
# Settings); the prefix's bin folder holds a link to each of them.
set(TESSALY_INSTALL_BINDIR "${CMAKE_INSTALL_LIBDIR}/tessaly")

# tessaly_install_programs(<target>...): installs the programs into
# TESSALY_INSTALL_BINDIR and links each from the prefix's bin folder.
function(tessaly_install_programs)
  install(TARGETS ${ARGN} RUNTIME DESTINATION ${TESSALY_INSTALL_BINDIR})
  foreach(target IN LISTS ARGN)
    get_target_property(name ${target} OUTPUT_NAME)
    if(NOT name)
      set(name ${target})
    endif()
    file(RELATIVE_PATH link_target "/p/${CMAKE_INSTALL_BINDIR}"
         "/p/${TESSALY_INSTALL_BINDIR}/${name}")
    install(CODE "
      set(bindir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
      file(MAKE_DIRECTORY \"\${bindir}\")
      message(STATUS \"Linking: \${bindir}/${name} -> ${link_target}\")
      file(CREATE_LINK \"${link_target}\" \"\${bindir}/${name}\" SYMBOLIC)")
  endforeach()
endfunction()

# tessaly_add_test(<name> [GUI] [DATABASES] LABEL <label> SOURCES <files...> LIBS <libs...>)
# Builds one GoogleTest executable and registers its cases with CTest under
# the given label (unit, integration, e2e, gui or browser). Each label has a
# target that builds its test programs and what they run: tessaly_<label>_tests
# (the sanitizer build makes only tessaly_unit_tests). GUI: the test runs
# with a QApplication (offscreen by default), gets AUTOMOC, the label gui,
# and keeps its screenshots in gui-screenshots/ of its build folder
# (TESSALY_GUI_ARTEFACTS). DATABASES: the cases use the run's shared
# PostgreSQL and MariaDB servers (tests/CMakeLists.txt).
function(tessaly_add_test name)
  cmake_parse_arguments(T "GUI;DATABASES" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(T_GUI AND NOT T_LABEL)
    set(T_LABEL gui)
  endif()
  if(NOT TESSALY_BUILD_TESTS)
    return()
  endif()
  if(NOT T_LABEL)
    message(FATAL_ERROR "tessaly_add_test(${name}): LABEL is required")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES})
  set(properties LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
  # Cases are named by their index or name generator only, never by the
  # printed parameter (bytes of a pointer differ between builds).
  set(discovery DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
  if(T_GUI)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock tessaly_gui_test_main)
    list(APPEND properties
      ENVIRONMENT "TESSALY_GUI_ARTEFACTS=${CMAKE_CURRENT_BINARY_DIR}/gui-screenshots")
    list(APPEND discovery DISCOVERY_MODE PRE_TEST)
  else()
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock tessaly_test_main)
  endif()
  if(T_DATABASES)
    # A property of its own, so that it adds to ENVIRONMENT.
    list(APPEND properties
      FIXTURES_REQUIRED ${TESSALY_DB_SERVERS_FIXTURE}
      ENVIRONMENT_MODIFICATION "TESSALY_TEST_DB_SERVERS=set:${TESSALY_DB_SERVERS_STATE}")
    add_dependencies(${name} tessaly_test_db_servers)
  endif()
  gtest_discover_tests(${name} PROPERTIES ${properties} ${discovery})
  if(NOT TARGET tessaly_${T_LABEL}_tests)
    add_custom_target(tessaly_${T_LABEL}_tests)
  endif()
  add_dependencies(tessaly_${T_LABEL}_tests ${name})
endfunction()

# tessaly_add_benchmark(<name> SOURCES <files...> LIBS <libs...>)
function(tessaly_add_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT TESSALY_BUILD_BENCH)
    return()
  endif()
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
endfunction()

# tessaly_add_folders(<folder>...): adds each listed folder that holds a
# CMakeLists.txt, in the order given.
macro(tessaly_add_folders)
  foreach(folder ${ARGN})
    if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${folder}/CMakeLists.txt")
      add_subdirectory(${folder})
    endif()
  endforeach()
endmacro()
