# Kiosk windows and the session watch; they use the load-balance workers.
target_sources(qrm_manager PRIVATE ${CMAKE_CURRENT_LIST_DIR}/kiosk.cpp)
target_link_libraries(qrm_manager PUBLIC lbquery)
