# Writes the GResource description of every file below WEB_OUT under PREFIX, keyed by its path
# relative to WEB_OUT. Text is stored compressed; PNG images are compressed already.
# Run as: cmake -DWEB_OUT=... -DXML=... -DPREFIX=... -P gresource_xml.cmake
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${WEB_OUT} ${WEB_OUT}/*)
list(SORT files)
if(NOT files)
  message(FATAL_ERROR "no built web interface in ${WEB_OUT}")
endif()

set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"${PREFIX}\">\n")
foreach(file IN LISTS files)
  string(REPLACE "&" "&amp;" escaped "${file}")
  string(REPLACE "<" "&lt;" escaped "${escaped}")
  string(REPLACE ">" "&gt;" escaped "${escaped}")
  if(file MATCHES "\\.png$")
    string(APPEND xml "    <file>${escaped}</file>\n")
  else()
    string(APPEND xml "    <file compressed=\"true\">${escaped}</file>\n")
  endif()
endforeach()
string(APPEND xml "  </gresource>\n</gresources>\n")
file(WRITE ${XML} "${xml}")
