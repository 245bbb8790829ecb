# Generated processes of the default data tree: "calibrator" and "cromalin"
# (measured as FOGRA39 from the FOGRA39L characterisation data).
find_file(TINTORA_FOGRA39L FOGRA39L.ti3 PATHS /usr/share/color/icc /usr/share/color/argyll/ref NO_DEFAULT_PATH)
set(_cmn ${TINTORA_DATA_TREE}/r/cmn)
set(_outs ${_cmn}/proc/calibrator.prc)
set(_args --cmn ${_cmn})
if(TINTORA_FOGRA39L)
  list(APPEND _outs ${_cmn}/meas/cromalin.mea ${_cmn}/proc/cromalin.prc)
  list(APPEND _args --ti3 ${TINTORA_FOGRA39L})
else()
  message(WARNING "FOGRA39L.ti3 not found (package icc-profiles-free): the data tree lacks the process cromalin")
endif()
add_custom_command(OUTPUT ${_outs}
  COMMAND tintora-procgen ${_args}
  DEPENDS tintora-procgen ${TINTORA_FOGRA39L}
  COMMENT "Generating the default processes")
add_custom_target(data_tree_procs DEPENDS ${_outs})
add_dependencies(data_tree data_tree_procs)
