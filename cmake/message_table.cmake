# The hook's message table, so that Event Viewer shows each event's text:
# every id that reporting/event_log_rules.h reserves for a notice has the
# message "%1%0", the notice's text as the event's one string, nothing after.
#   tavik_message_table(TARGET)
find_program(TAVIK_WINDMC i686-w64-mingw32-windmc REQUIRED)

function(tavik_message_table target)
  set(rules ${CMAKE_SOURCE_DIR}/reporting/event_log_rules.h)
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${rules})
  file(STRINGS ${rules} range REGEX "FirstNoticeEventId = [0-9]+, LastNoticeEventId = [0-9]+")
  if(NOT range MATCHES "FirstNoticeEventId = ([0-9]+), LastNoticeEventId = ([0-9]+)")
    message(FATAL_ERROR "no range of event ids in ${rules}")
  endif()
  set(first ${CMAKE_MATCH_1})
  set(last ${CMAKE_MATCH_2})

  set(folder ${CMAKE_BINARY_DIR}/messages/${target})
  string(CONCAT text "; Generated from the range of event ids in reporting/event_log_rules.h.\n"
         "MessageIdTypedef=DWORD\nLanguageNames=(English=0x409:MSG00409)\n")
  foreach(id RANGE ${first} ${last})
    string(APPEND text "\nMessageId=${id}\nLanguage=English\n%1%0\n.\n")
  endforeach()
  file(CONFIGURE OUTPUT ${folder}/messages.mc CONTENT "${text}" @ONLY)
  # windmc's own .rc names the table relative to itself; this one names it
  # whole, and only its contents go into the binary.
  file(CONFIGURE OUTPUT ${folder}/messages.rc
       CONTENT "LANGUAGE 0x9, 0x1\n1 MESSAGETABLE \"${folder}/MSG00409.bin\"\n" @ONLY)
  add_custom_command(OUTPUT ${folder}/MSG00409.bin
                     COMMAND ${TAVIK_WINDMC} -U -h ${folder} -r ${folder} ${folder}/messages.mc
                     DEPENDS ${folder}/messages.mc
                     COMMENT "Message table of ${target}")
  set_source_files_properties(${folder}/messages.rc PROPERTIES OBJECT_DEPENDS ${folder}/MSG00409.bin)
  target_sources(${target} PRIVATE ${folder}/messages.rc)
endfunction()
