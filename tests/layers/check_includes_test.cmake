# cmake -DWORK=<folder> -P check_includes_test.cmake
# Runs the build's include check (cmake/CheckIncludes.cmake) on small source
# trees, one per case, each holding one file with one include.
set(check ${CMAKE_CURRENT_LIST_DIR}/../../cmake/CheckIncludes.cmake)

# library | file under src/ | included path | expected: ok or refused
set(cases
    "journal|journal/journal.cpp|dispatch/router.h|refused"
    "sales_api|sales_api/rest.h|dispatch/error_texts.h|refused"
    "sales_api|sales_api/rest.cpp|wire/json_writer.h|refused"
    "tef|tef/base/KaCliSiTefClass.cpp|tef/file_exchange/KaCliSiTefClass_troca.h|refused"
    "app|app/main.cpp|tests/support/test_support.h|ok"
    "tef_pos|tef/file_exchange/x.cpp|tef/base/KaCliSiTefClass.h|ok"
    "dispatch|dispatch/result.cpp|journal/journal.h|ok"
    "journal|journal/journal.cpp|journal/journal_store.h|ok"
    "journal|journal/journal.h|wire/json_message.h|ok")

set(failed "")
set(n 0)
foreach(case ${cases})
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 lib)
  list(GET fields 1 file)
  list(GET fields 2 path)
  list(GET fields 3 expected)
  math(EXPR n "${n} + 1")
  set(root ${WORK}/case${n}/src)
  file(REMOVE_RECURSE ${WORK}/case${n})
  file(WRITE ${root}/${file} "#include <string>\n#include \"${path}\"\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DLUMORA_SOURCE_ROOT=${root} -DLIB=${lib} -P ${check}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(result EQUAL 0)
    set(got ok)
  elseif(err MATCHES "${file} includes \"${path}\"")
    set(got refused)
  else()
    set(got "failed without naming the include: ${err}")
  endif()
  if(NOT got STREQUAL expected)
    string(APPEND failed "  ${lib}: ${file} including ${path}: expected ${expected}, got ${got}\n")
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "Include check:\n${failed}")
endif()
message(STATUS "${n} cases as expected")
