# Shared compile settings for every target of the project.
add_library(kova_options INTERFACE)
target_compile_options(kova_options INTERFACE
  -Wall -Wextra -Wpedantic -Wno-missing-field-initializers
  # g++ 12 reports the frames of coroutines (Asio's awaitables, which every
  # library, tool and test here writes) as a mismatched new/delete pair once
  # it inlines their allocation: a false positive of the compiler.
  $<$<CXX_COMPILER_ID:GNU>:-Wno-mismatched-new-delete>)
if(KOVA_WERROR)
  target_compile_options(kova_options INTERFACE -Werror)
endif()
if(KOVA_SANITIZE)
  target_compile_options(kova_options INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined
    # clang 14 cannot emit coroutines under the function-type check
    # ("Cannot represent a difference across sections").
    $<$<CXX_COMPILER_ID:Clang>:-fno-sanitize=function>)
  target_link_options(kova_options INTERFACE -fsanitize=address,undefined)
endif()
target_compile_definitions(kova_options INTERFACE
  BOOST_ASIO_NO_DEPRECATED
  BOOST_ASIO_SEPARATE_COMPILATION
  BOOST_BEAST_SEPARATE_COMPILATION)

# kova_tests(<library> <dir>): one GoogleTest program per <dir>/*_test.cpp,
# linked with <library> and the shared test support; each case is registered with CTest.
function(kova_tests lib dir)
  if(NOT KOVA_BUILD_TESTS)
    return()
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  foreach(src ${tests})
    get_filename_component(name ${src} NAME_WE)
    set(exe ${lib}_${name})
    add_executable(${exe} ${src} ${ARGN})
    target_link_libraries(${exe} PRIVATE ${lib} kova_test_support GTest::gtest GTest::gmock GTest::gtest_main kova_options)
    target_compile_definitions(${exe} PRIVATE
      KOVA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      KOVA_BINARY_DIR="${PROJECT_BINARY_DIR}")
    gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "KOVA_SOURCE_DIR=${PROJECT_SOURCE_DIR};KOVA_BINARY_DIR=${PROJECT_BINARY_DIR}")
  endforeach()
endfunction()
