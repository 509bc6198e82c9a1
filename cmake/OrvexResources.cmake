# The kit's resources as the bundle it looks for beside the executable of the app it is linked
# into (Bundle::kit() is the app's directory; the bundle's name is BundleAccessor's).
set(ORVEX_RESOURCE_BUNDLE_NAME OrvexSDK_OrvexCore.bundle)

# orvex_resource_bundle_in(<target> <resources dir> <dir>...): a target that copies the
# resources as the bundle into each directory.
function(orvex_resource_bundle_in target source)
  set(commands)
  foreach(dir ${ARGN})
    list(APPEND commands COMMAND ${CMAKE_COMMAND} -E copy_directory ${source} ${dir}/${ORVEX_RESOURCE_BUNDLE_NAME})
  endforeach()
  add_custom_target(${target} ALL ${commands} VERBATIM)
endfunction()
