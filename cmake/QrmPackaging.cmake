# Install rules shared by the folders that put files into the Debian package (packaging/).
#
# qrm_install_bridge(target...)
# A client bridge: installed into /usr/lib/qrm/ (component "bridges"), where qrm-device copies the
# bridges from into a device root, and where RDPFILE/ICAFILE may name them by host path.
function(qrm_install_bridge)
    foreach(target ${ARGN})
        install(TARGETS ${target} RUNTIME DESTINATION ${QRM_BRIDGE_DIR} COMPONENT bridges)
        set_property(TARGET ${target} PROPERTY QRM_BRIDGE_INSTALLED TRUE)
    endforeach()
endfunction()

# The installed layout, relative to the install prefix (/usr in the package): the programs and
# the client bridges. platform/system/layout.cpp finds the bridges by it.
set(QRM_PROGRAM_DIR bin)
set(QRM_BRIDGE_DIR lib/qrm)
