# Makes the device's own mobilesubstrate package with dpkg-deb from a staged folder:
# its control file and the loader's folder, 0755 and owned by root. PREFIX (empty, or
# var/jb for a rootless device) is where the loader's folder stands.
# cmake -DCONTROL=... -DSTAGE=... -DOUTPUT=... [-DPREFIX=var/jb] -P MakePackage.cmake
file(REMOVE_RECURSE ${STAGE})
set(folders DEBIAN)
set(path "")
foreach(part ${PREFIX} Library MobileSubstrate DynamicLibraries)
  string(REPLACE "/" ";" pieces "${part}")
  foreach(piece ${pieces})
    if(path)
      set(path "${path}/${piece}")
    else()
      set(path "${piece}")
    endif()
    list(APPEND folders ${path})
  endforeach()
endforeach()
foreach(folder ${folders})
  file(MAKE_DIRECTORY ${STAGE}/${folder})
  file(CHMOD ${STAGE}/${folder} PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
file(COPY_FILE ${CONTROL} ${STAGE}/DEBIAN/control)
file(CHMOD ${STAGE}/DEBIAN/control PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(CHMOD ${STAGE} PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip --build ${STAGE} ${OUTPUT}
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
