# Lays out the page exactly as the launcher serves it, in OUT_DIR, from the sources in UI_DIR:
#   cmake -DUI_DIR=… -DOUT_DIR=… -DWEBSITE_BASE=… -P StagePage.cmake
# The page script app.js is joined from ui/src/*.js in the order below (one concern per file; the
# start-up comes last because its final statement runs the page). In every text file the tokens
# @WEBSITE_BASE@ (scheme and host) and @WEBSITE_HOST@ (the host alone) become the build's website,
# so the script, the hero links and the policy all name the one address. The embedded table and its
# script hashes are made from this folder afterwards, so the hashes cover the substituted bytes.
# A file is rewritten only when its bytes change, which keeps a rebuild without page edits cheap.

cmake_minimum_required(VERSION 3.25)  # new policies: "@NAME@" in a quoted text stays as written

set(APP_SOURCES core status checks updates controls notes views settings loops scene main)
set(COPIED_FILES index.html styles.css i18n.js i18n/tr.js i18n/nl.js i18n/es.js
    crest.png fonts/Cinzel.ttf fonts/Inter.woff2 fonts/OFL-Cinzel.txt fonts/OFL-Inter.txt)

if(NOT WEBSITE_BASE MATCHES "^https?://([^/]+)$")
  message(FATAL_ERROR "WEBSITE_BASE must be a scheme and host, got '${WEBSITE_BASE}'")
endif()
set(WEBSITE_HOST "${CMAKE_MATCH_1}")

function(write_if_changed path content)
  if(EXISTS "${path}")
    file(READ "${path}" existing)
    if(existing STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE "${path}.tmp" "${content}")
  file(RENAME "${path}.tmp" "${path}")
endfunction()

function(substituted input output)
  string(REPLACE "@WEBSITE_BASE@" "${WEBSITE_BASE}" input "${input}")
  string(REPLACE "@WEBSITE_HOST@" "${WEBSITE_HOST}" input "${input}")
  set(${output} "${input}" PARENT_SCOPE)
endfunction()

file(MAKE_DIRECTORY "${OUT_DIR}/i18n" "${OUT_DIR}/fonts")
foreach(name IN LISTS COPIED_FILES)
  if(name MATCHES "\\.(html|css|js)$")
    file(READ "${UI_DIR}/${name}" text)
    substituted("${text}" text)
    write_if_changed("${OUT_DIR}/${name}" "${text}")
  else()
    file(COPY_FILE "${UI_DIR}/${name}" "${OUT_DIR}/${name}" ONLY_IF_DIFFERENT)
  endif()
endforeach()

list(JOIN APP_SOURCES ", " joined_names)
set(app "// The page script, joined by the build from ui/src (${joined_names}); edit those files.\n'use strict';\n")
foreach(source IN LISTS APP_SOURCES)
  file(READ "${UI_DIR}/src/${source}.js" text)
  string(APPEND app "\n// ---- ${source}.js ----\n${text}")
endforeach()
substituted("${app}" app)
write_if_changed("${OUT_DIR}/app.js" "${app}")
