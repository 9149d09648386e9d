# Stages, signs and packages one of the phone's packages (cmake -P). Given:
#   STAGE, PREFIX ("" rootful, /var/jb rootless), ARCH, FIRMWARE, VERSION, OUTPUT,
#   DYLIB, FILTER, APP, INFO_PLIST, ART_DIR (the bundle's icons and launch images), CONTROL,
#   SIGNER, INSTALL_NAME_TOOL, LIBRARY_PATH, SUBSTRATE_PATH, BUNDLE_ID, LIPO, and LIBRARY_SLICES
#   and APP_SLICES: the slices (":"-separated, none for arm64 alone) joined to DYLIB's and APP's
#   (the 32-bit ones, the rootless library's arm64e one, which is linked with its paths).
cmake_minimum_required(VERSION 3.25)

# FILE, or FILE and the slices as one universal file, at OUT.
function(combine file slices out)
  string(REPLACE ":" ";" slices "${slices}")
  if(slices)
    run(${LIPO} -create ${file} ${slices} -output ${out})
  else()
    file(COPY_FILE ${file} ${out})
  endif()
endfunction()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}")
  endif()
endfunction()

file(REMOVE_RECURSE ${STAGE})
set(root ${STAGE}${PREFIX})
set(libraries ${root}/Library/MobileSubstrate/DynamicLibraries)
set(bundle ${root}/Applications/quartzkeytints.app)
file(MAKE_DIRECTORY ${libraries} ${bundle} ${STAGE}/DEBIAN)

# The hook library: its install name, and Substrate's path, are the package's.
# The arm64 slice takes them before it joins the others.
set(library ${libraries}/quartzKeyTints.dylib)
set(arm64_library ${DYLIB})
if(PREFIX)
  set(arm64_library ${STAGE}.arm64.dylib)
  file(COPY_FILE ${DYLIB} ${arm64_library})
  run(${INSTALL_NAME_TOOL} -id ${PREFIX}${LIBRARY_PATH}
    -change ${SUBSTRATE_PATH} ${PREFIX}${SUBSTRATE_PATH} ${arm64_library})
endif()
combine(${arm64_library} "${LIBRARY_SLICES}" ${library})
run(${SIGNER} --identifier quartzKeyTints ${library})
file(COPY_FILE ${FILTER} ${libraries}/quartzKeyTints.plist)

# The settings app, its Info.plist bound into its signature.
file(COPY_FILE ${INFO_PLIST} ${bundle}/Info.plist)
combine(${APP} "${APP_SLICES}" ${bundle}/quartzkeytints)
file(GLOB art ${ART_DIR}/*.png)
file(COPY ${art} DESTINATION ${bundle})
run(${SIGNER} --identifier ${BUNDLE_ID} --info-plist ${bundle}/Info.plist ${bundle}/quartzkeytints)

set(QKT_VERSION ${VERSION})
set(QKT_ARCH ${ARCH})
set(QKT_FIRMWARE ${FIRMWARE})
configure_file(${CONTROL} ${STAGE}/DEBIAN/control @ONLY)

# Modes as on a device: folders and programs 0755, data 0644.
file(GLOB_RECURSE files LIST_DIRECTORIES true ${STAGE}/*)
foreach(path IN LISTS files)
  if(IS_DIRECTORY ${path})
    file(CHMOD ${path} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  else()
    file(CHMOD ${path} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
endforeach()
foreach(path ${library} ${bundle}/quartzkeytints)
  file(CHMOD ${path} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
file(CHMOD ${STAGE} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# gzip: the compression every device's dpkg reads.
file(REMOVE ${OUTPUT})
run(dpkg-deb --root-owner-group -Zgzip --build ${STAGE} ${OUTPUT})
