# The Python suites, as ctest tests that run side by side.
find_program(TAVIK_PYTHON3 python3 NO_CMAKE_FIND_ROOT_PATH)
if(NOT TAVIK_PYTHON3)
  set(TAVIK_PYTHON3 python3)  # fails at test time with a clear message, not at configure time
endif()

# tavik_python_tests(NAME MODULE [BY_METHOD] [NO_WINE] [TIMEOUT SECONDS]
#                    [ENVIRONMENT VAR=VALUE...] [PROPERTIES NAME VALUE...])
# One ctest test a test class of MODULE.py of the calling folder, named
# NAME.Class (NAME alone when there is one class); with BY_METHOD, one a
# test method, NAME.method, for a class whose tests are long beside its
# setup. Each runs in its own Wine slot, unless NO_WINE. The module is read
# again at the next build when it changes, so a new test shows.
function(tavik_python_tests name module)
  cmake_parse_arguments(PARSE_ARGV 2 arg "BY_METHOD;NO_WINE" "TIMEOUT" "ENVIRONMENT;PROPERTIES")
  # No bytecode files in the source tree; tests/ holds the modules every test folder shares.
  set(environment PYTHONDONTWRITEBYTECODE=1 PYTHONPATH=${CMAKE_SOURCE_DIR}/tests ${arg_ENVIRONMENT})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${module}.py)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${environment}
                          ${TAVIK_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/list_tests.py ${module}
                  WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
                  OUTPUT_VARIABLE listing ERROR_VARIABLE why RESULT_VARIABLE failed)
  set(tests "")  # ctest name, then the unittest name, for each test
  if(failed)
    message(WARNING "${module}: its tests could not be listed, so they run as one: ${why}")
    list(APPEND tests ${name} ${module})
  else()
    string(REGEX REPLACE "\n$" "" listing "${listing}")
    string(REPLACE "\n" ";" classes "${listing}")
    list(LENGTH classes class_count)
    foreach(line IN LISTS classes)
      string(REPLACE " " ";" methods "${line}")
      list(POP_FRONT methods class)
      if(arg_BY_METHOD)
        foreach(method IN LISTS methods)
          string(REGEX REPLACE "^test_" "" short ${method})
          list(APPEND tests ${name}.${short} ${module}.${class}.${method})
        endforeach()
      elseif(class_count EQUAL 1)
        list(APPEND tests ${name} ${module}.${class})
      else()
        list(APPEND tests ${name}.${class} ${module}.${class})
      endif()
    endforeach()
  endif()

  set(launcher ${TAVIK_WINE_SLOT})
  set(slot ${TAVIK_WINE_TEST})
  if(arg_NO_WINE)
    set(launcher "")
    set(slot "")
  endif()
  while(tests)
    list(POP_FRONT tests test unittest_name)
    add_test(NAME ${test}
             COMMAND ${launcher} ${TAVIK_PYTHON3} -m unittest -v ${unittest_name}
             WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    set_tests_properties(${test} PROPERTIES ENVIRONMENT "${environment}" ${slot} ${arg_PROPERTIES})
    if(arg_TIMEOUT)
      set_tests_properties(${test} PROPERTIES TIMEOUT ${arg_TIMEOUT})
    endif()
  endwhile()
endfunction()
