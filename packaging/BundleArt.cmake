# The bundle art BundleArt.py draws at build time: qkt_bundle_art(APP DIR FILES_VAR)
# adds the command that draws APP's art into DIR and names its files in FILES_VAR.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(QKT_BUNDLE_ART_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/BundleArt.py)

function(qkt_bundle_art app dir files_var)
  set(names AppIcon29x29.png AppIcon29x29@2x.png AppIcon29x29@3x.png AppIcon40x40.png AppIcon40x40@2x.png
    AppIcon40x40@3x.png AppIcon60x60@2x.png AppIcon60x60@3x.png AppIcon76x76.png AppIcon76x76@2x.png)
  if(app STREQUAL "quartzkeytints")
    list(APPEND names Default@2x.png Default-568h@2x.png Default-667h@2x.png Default-736h@3x.png)
  endif()
  list(TRANSFORM names PREPEND ${dir}/ OUTPUT_VARIABLE files)
  add_custom_command(OUTPUT ${files}
    COMMAND Python3::Interpreter ${QKT_BUNDLE_ART_SCRIPT} ${app} ${dir}
    DEPENDS ${QKT_BUNDLE_ART_SCRIPT}
    COMMENT "Drawing ${app}'s icons"
    VERBATIM)
  set(${files_var} ${files} PARENT_SCOPE)
endfunction()
