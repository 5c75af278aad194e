# The layers of src/: which folders the files of each folder may include, and a sensor library
# and a dravctl that stand without the toolkit's widgets.
#
#   cmake -DSOURCE_DIR=<top> -DSOURCES=<drav_link's sources> -DCTL=<dravctl>
#         -DLINKED=<drav_link's link libraries> -P layering_check.cmake
#
# Layers, lowest first; an include runs down or sideways within its folder, never up:
#   platform/                              the user-interface layer and the serial layer
#   link/ + params/ (+ platform/serial, clock, files, socket_wait, stop_requests)   the sensor
#                                          library, Qt Core and SerialPort only
#   analysis/                              history, statistics, recordings: over the sensor library
#   publish/                               publishing to an MQTT broker: over the sensor library
#   panels/                                the GUI tier's ground
#   views/  <  commands/                   drawings; the window's commands may use them
#   app/                                   the top: nothing else includes an app/ header
#   cli/                                   dravctl: the sensor library, no GUI header
#   sim/                                   the virtual sensor: nothing of the program
# tests/, bench/ and fuzz/ may include anything and are not checked here.
cmake_minimum_required(VERSION 3.25)

set(kLibrary link/ params/ platform/serial platform/clock platform/files platform/socket_wait
  platform/stop_requests)
set(allow_platform platform/)
set(allow_sim sim/)
set(allow_link ${kLibrary})
set(allow_params ${kLibrary})
set(allow_analysis analysis/ link/ params/ platform/clock platform/files)
set(allow_publish publish/ ${kLibrary})
set(allow_cli cli/ analysis/ publish/ ${kLibrary} platform/console sim/)
set(allow_panels panels/ ${kLibrary} platform/)
set(allow_views views/ analysis/ ${allow_panels})
set(allow_commands commands/ publish/ ${allow_views})
set(allow_app app/ ${allow_commands} sim/)
set(kFolders platform sim link params analysis publish cli panels views commands app)

# ---- the sensor library and dravctl link no widgets ---------------------------------------
foreach(lib ${LINKED})
  if(lib MATCHES "Widgets|Gui|PrintSupport|QCustomPlot|drav_core")
    message(FATAL_ERROR "drav_link links ${lib}")
  endif()
endforeach()

find_program(LDD ldd)
if(LDD AND CTL)
  execute_process(COMMAND ${LDD} ${CTL} OUTPUT_VARIABLE deps RESULT_VARIABLE rc)
  if(rc EQUAL 0 AND deps MATCHES "Qt6Widgets|Qt6Gui|qcustomplot")
    message(FATAL_ERROR "dravctl loads the toolkit's widgets:\n${deps}")
  endif()
endif()

# True when path starts with one of the prefixes.
function(starts_with_any path out)
  set(${out} FALSE PARENT_SCOPE)
  foreach(prefix ${ARGN})
    string(FIND "${path}" "${prefix}" at)
    if(at EQUAL 0)
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

set(bad "")

# ---- drav_link's sources are the sensor library's own ---------------------------------------
foreach(src ${SOURCES})
  if(NOT IS_ABSOLUTE ${src})
    set(src ${SOURCE_DIR}/${src})
  endif()
  file(RELATIVE_PATH rel ${SOURCE_DIR}/src ${src})
  starts_with_any("${rel}" ok ${kLibrary} analysis/ platform/ui_files)
  if(NOT ok)
    string(APPEND bad "drav_link builds src/${rel}, which is not the sensor library's\n")
  endif()
endforeach()

# ---- every include of every file under src/ ------------------------------------------------------
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${SOURCE_DIR}/src
  ${SOURCE_DIR}/src/*.cpp ${SOURCE_DIR}/src/*.h)
list(SORT files)
foreach(rel ${files})
  string(REGEX MATCH "^[^/]+" folder "${rel}")
  if(NOT rel MATCHES "/" OR NOT folder IN_LIST kFolders)
    string(APPEND bad "src/${rel}: no layering rule for its folder (add one to this check)\n")
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/src/${rel} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  foreach(line ${lines})
    if(NOT line MATCHES "#[ \t]*include[ \t]*[\"<]([^\">]+)[\">]")
      continue()
    endif()
    set(header "${CMAKE_MATCH_1}")
    if(header MATCHES "(^|/)\\.\\./")
      string(APPEND bad "src/${rel}: ${line}  (a relative path past its folder)\n")
      continue()
    endif()
    string(REGEX MATCH "^[^/]+" top "${header}")
    if(NOT header MATCHES "/" OR NOT top IN_LIST kFolders)
      continue() # same folder, the toolkit, the system
    endif()
    starts_with_any("${header}" ok ${allow_${folder}})
    if(NOT ok)
      string(REPLACE ";" " " allowed "${allow_${folder}}")
      string(APPEND bad "src/${rel}: ${line}  (${folder}/ may include: ${allowed})\n")
    endif()
  endforeach()
endforeach()

if(bad)
  message(FATAL_ERROR "the layers of src/ are broken:\n${bad}")
endif()
list(LENGTH files n)
message(STATUS "src/: ${n} files checked, every include within its layer")
