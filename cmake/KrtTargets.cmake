# Helpers shared by the subsystem folders.
#
# Every subsystem folder is one static library built from the sources that lie
# in it. Globbing (with CONFIGURE_DEPENDS) means a new unit needs no edit here.

# krt_subsystem_library(<target> [QT] [DEPS <targets>...])
# Every source of the folder except main.cpp, the entry point of a program
# that lives beside its library.
function(krt_subsystem_library target)
  cmake_parse_arguments(ARG "QT" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  if(ARG_QT)
    set_target_properties(${target} PROPERTIES AUTOMOC ON)
  endif()
endfunction()

# krt_test_executable(<target> DEPS <targets>... [GUI])
# One GoogleTest executable test_<subsystem> from every *.cpp in tests/<subsystem>/.
function(krt_test_executable target)
  cmake_parse_arguments(ARG "GUI" "" "DEPS" ${ARGN})
  string(REGEX REPLACE "^test_" "" subsystem ${target})
  set(test_dir ${CMAKE_CURRENT_SOURCE_DIR}/${subsystem})
  file(GLOB sources CONFIGURE_DEPENDS ${test_dir}/*.cpp ${test_dir}/*.h)
  if(NOT sources)
    return()
  endif()
  add_executable(${target} ${sources})
  target_include_directories(${target} PRIVATE ${test_dir} ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} krt_testkit GTest::gmock GTest::gtest)
  if(ARG_GUI)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/common/qt_test_main.cpp)
    target_link_libraries(${target} PRIVATE Qt6::Widgets)
    set_target_properties(${target} PROPERTIES AUTOMOC ON)
  else()
    target_link_libraries(${target} PRIVATE GTest::gtest_main)
  endif()
  target_compile_definitions(${target} PRIVATE
    KRT_TEST_SOURCE_DIR="${test_dir}"
    KRT_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    # The user's own data directory and an installation on this machine
    # stay out of the tests.
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;XDG_DATA_HOME=${PROJECT_BINARY_DIR}/tests/xdg-data;KRTAR_DATA_DIR=${PROJECT_BINARY_DIR}/tests/no-installed-data"
    TIMEOUT 300)
endfunction()
