# cmake --install: the programs, the plug-in module with its catalogs, the
# public headers of the TIDB_, TCMS_ and Tintora_ interfaces with the libraries
# behind them, a pkg-config file and the default data tree. The installed
# layout mirrors the build's (bin/, lib/VoskKernel.so beside lib/Tintora/), so
# that tintora-host finds the module in ../lib and tintora the data tree in
# ../share/tintora.
include(GNUInstallDirs)

# Programs.
foreach(prog tintora tintora-emulator tintora-libgen tintora-host)
  if(TARGET ${prog})
    install(TARGETS ${prog} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# The module and its translation catalogs (plugins folder/Tintora/VoskKernel.plugin).
if(TARGET VoskKernel)
  install(TARGETS VoskKernel LIBRARY DESTINATION lib)
  if(VOSKKERNEL_FOLDER)
    install(DIRECTORY ${VOSKKERNEL_FOLDER}/ DESTINATION lib/Tintora/VoskKernel.plugin)
  endif()
endif()

# The default data tree.
if(TINTORA_DATA_TREE)
  install(DIRECTORY ${TINTORA_DATA_TREE}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/tintora/km_data_cms_pinetta_v010)
endif()

# Public headers: each interface header with the project headers it includes,
# followed recursively, so that the installed set compiles on its own.
set(_tintora_headers)
function(_tintora_collect_header rel)
  list(FIND _tintora_headers "${rel}" _seen)
  if(NOT _seen EQUAL -1 OR NOT EXISTS ${PROJECT_SOURCE_DIR}/src/${rel})
    return()
  endif()
  list(APPEND _tintora_headers "${rel}")
  set(_tintora_headers "${_tintora_headers}" PARENT_SCOPE)
  file(STRINGS ${PROJECT_SOURCE_DIR}/src/${rel} _lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
  foreach(_line ${_lines})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" _inc "${_line}")
    _tintora_collect_header("${_inc}")
    set(_tintora_headers "${_tintora_headers}" PARENT_SCOPE)
  endforeach()
endfunction()
# TIDB_ (ink books), TCMS_ (color engine), Tintora_ (service client): whichever this tree has.
foreach(h CMS/TIDB.h CMS/TCMS.h service/Tintora.h)
  _tintora_collect_header(${h})
endforeach()
foreach(h ${_tintora_headers})
  get_filename_component(_dir ${h} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/src/${h} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tintora/${_dir})
endforeach()

# The static libraries behind the headers, in link order (top first).
set(_tintora_libs)
foreach(lib service CxF CMS ICC KernelCMS REUSE platform)
  if(TARGET ${lib})
    get_target_property(_type ${lib} TYPE)
    if(_type STREQUAL "STATIC_LIBRARY")
      install(TARGETS ${lib} ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}/tintora)
      string(APPEND _tintora_libs " -l${lib}")
    endif()
  endif()
endforeach()

# pkg-config: the packages the libraries use, where the system describes them.
find_package(PkgConfig QUIET)
set(_tintora_requires)
if(PKG_CONFIG_FOUND)
  set(_wanted nlohmann_json xerces-c)
  if(TARGET service)
    list(APPEND _wanted libcurl libssl libcrypto zlib)
  endif()
  foreach(m ${_wanted})
    string(MAKE_C_IDENTIFIER "TINTORA_PC_${m}" _var)
    pkg_check_modules(${_var} QUIET ${m})
    if(${_var}_FOUND)
      list(APPEND _tintora_requires ${m})
    endif()
  endforeach()
endif()
list(JOIN _tintora_requires ", " TINTORA_PC_REQUIRES)
set(TINTORA_PC_LIBS "${_tintora_libs}")
# The file finds its prefix relative to itself, so the tree can be moved.
string(REGEX REPLACE "[^/]+" ".." TINTORA_PC_UP "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
configure_file(${PROJECT_SOURCE_DIR}/cmake/tintora.pc.in ${PROJECT_BINARY_DIR}/tintora.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tintora.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
