# Fails the build when a platform-free file, or the header beside it,
# includes windows.h: those files must also build natively, under the
# sanitizers. Run by the build in both presets, so a Windows-only build
# catches it too. Called with -DSOURCE_DIR=... -DFILES=a.cpp;b.cpp;...
set(offenders "")
foreach(source IN LISTS FILES)
  get_filename_component(folder ${source} DIRECTORY)
  get_filename_component(stem ${source} NAME_WE)
  foreach(file ${source} ${folder}/${stem}.h)
    if(EXISTS ${SOURCE_DIR}/${file})
      file(STRINGS ${SOURCE_DIR}/${file} found REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"][Ww][Ii][Nn][Dd][Oo][Ww][Ss]\\.[Hh][>\"]")
      if(found)
        list(APPEND offenders ${file})
      endif()
    endif()
  endforeach()
endforeach()
if(offenders)
  list(JOIN offenders "\n  " shown)
  message(FATAL_ERROR "platform-free files include windows.h (the lists are in CMakeLists.txt; move the "
                      "platform call to a Win32 edge, or the file off the list):\n  ${shown}")
endif()
