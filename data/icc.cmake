# The default CMYK output profile of r/icc, made at build time by ArgyllCMS's
# colprof from the FOGRA39L characterisation data that Debian ships
# (icc-profiles-free). Its perceptual and saturation tables map the gamut of
# sRGB (ArgyllCMS's sRGB.icm) into the press, so they differ from the
# colorimetric ones; colprof adds the gamut tag ("gamt"). Medium quality keeps
# the step near a minute and a half of processor time.
find_program(TINTORA_COLPROF colprof)
find_file(TINTORA_FOGRA39L FOGRA39L.ti3 PATHS /usr/share/color/icc /usr/share/color/argyll/ref NO_DEFAULT_PATH)
find_file(TINTORA_SRGB_ICM sRGB.icm PATHS /usr/share/color/argyll/ref NO_DEFAULT_PATH)
set(icc_out ${TINTORA_DATA_TREE}/r/icc/ISOCoated_v2_eci.icc)
if(TINTORA_COLPROF AND TINTORA_FOGRA39L AND TINTORA_SRGB_ICM)
  set(icc_work ${CMAKE_CURRENT_BINARY_DIR}/icc_work)
  add_custom_command(OUTPUT ${icc_out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${icc_work} ${TINTORA_DATA_TREE}/r/icc
    COMMAND ${CMAKE_COMMAND} -E copy ${TINTORA_FOGRA39L} ${icc_work}/FOGRA39L.ti3
    COMMAND ${TINTORA_COLPROF} -qm -l330 -S ${TINTORA_SRGB_ICM} -D "ISO Coated v2 (ECI)"
            -C "Made by Tintora from FOGRA39L" -O ${icc_work}/ISOCoated_v2_eci.icc ${icc_work}/FOGRA39L
            > ${icc_work}/colprof.log
    COMMAND ${CMAKE_COMMAND} -E copy ${icc_work}/ISOCoated_v2_eci.icc ${icc_out}
    DEPENDS ${TINTORA_FOGRA39L} ${TINTORA_SRGB_ICM}
    COMMENT "Building ISOCoated_v2_eci.icc from FOGRA39L (colprof)"
    VERBATIM)
  add_custom_target(data_tree_icc DEPENDS ${icc_out})
  add_dependencies(data_tree data_tree_icc)
else()
  message(WARNING "colprof, sRGB.icm or FOGRA39L.ti3 not found (packages argyll, icc-profiles-free): "
                  "the data tree will lack r/icc/ISOCoated_v2_eci.icc")
endif()
