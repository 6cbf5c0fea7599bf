# plivora_add_test(NAME <name> SOURCES <files...> [LIBS <targets...>] [TIMEOUT <s>])
# One QtTest executable registered with CTest, run headless.
function(plivora_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE Qt6::Test ${T_LIBS})
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8"
    TIMEOUT ${T_TIMEOUT})
  if(T_NAME IN_LIST PLIVORA_SANITIZER_TESTS)
    set_tests_properties(${T_NAME} PROPERTIES LABELS sanitize)
  endif()
endfunction()
