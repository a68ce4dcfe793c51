# The desktop program undelix: start-up, main window, folder tree, file lists and recovery, as
# a library the program and its tests link.  Programs live in bin/ and find libundelfs in
# ../lib, like undelix-cli.
find_package(Qt6 REQUIRED COMPONENTS Widgets Svg Network LinguistTools)
include(GNUInstallDirs)

add_library(undelix_app STATIC
  volume_calls.cpp volume_calls.h
  volume_worker.cpp volume_worker.h
  size_text.cpp size_text.h
  file_list_model.cpp file_list_model.h
  file_list_view.cpp file_list_view.h
  icon_view_delegate.cpp icon_view_delegate.h
  thumbnail_cache.cpp thumbnail_cache.h
  path_bar.cpp path_bar.h
  list_filter_box.cpp list_filter_box.h
  entry_details_dialog.cpp entry_details_dialog.h
  star_delegate.cpp star_delegate.h
  folder_tree_model.cpp folder_tree_model.h
  recovery.cpp recovery.h
  recover_status_window.cpp recover_status_window.h
  recycle_options_dialog.cpp recycle_options_dialog.h
  main_window.cpp main_window.h main_window_actions.cpp main_window_pages.cpp main_window_recovery.cpp main_window_search.cpp main_window_browse.cpp app_pictures.h
  volume_preview_source.cpp volume_preview_source.h
  startup.cpp startup.h
  recycle_bin_view.cpp recycle_bin_view.h)
target_include_directories(undelix_app PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(undelix_app PUBLIC undelix_wizard undelix_services undelix_client Qt6::Widgets Qt6::Svg Qt6::Network)
target_link_libraries(undelix_app PUBLIC undelix_preview undelix_search)
set_target_properties(undelix_app PROPERTIES AUTOMOC ON)
target_link_libraries(undelix_app PUBLIC undelix_netservices)

qt_add_resources(undelix_app undelix_app_pictures
  PREFIX /undelix/app
  BASE pictures
  FILES
    pictures/favorites.svg pictures/favorites_dis.svg
    pictures/folder.svg pictures/folder_deleted.svg pictures/folder_unknown.svg pictures/unknown_names.svg
    pictures/bin.svg pictures/allfiles.svg
    pictures/scan.svg pictures/recover.svg pictures/search.svg pictures/preview.svg pictures/navigation.svg
    pictures/view_report.svg pictures/view_list.svg pictures/view_icons.svg pictures/groups.svg
    pictures/columns.svg pictures/deletedonly.svg pictures/hideempty.svg pictures/about.svg
    pictures/save.svg pictures/copy.svg pictures/up.svg
    pictures/types/file.svg pictures/types/folder.svg pictures/types/image.svg pictures/types/text.svg
    pictures/types/code.svg pictures/types/audio.svg pictures/types/video.svg pictures/types/archive.svg
    pictures/types/document.svg pictures/types/spreadsheet.svg pictures/types/presentation.svg
    pictures/types/executable.svg)

# German texts, built by lrelease and embedded under :/i18n.
qt_add_translations(undelix_app
  TS_FILES ${CMAKE_CURRENT_SOURCE_DIR}/i18n/app_de.ts
  RESOURCE_PREFIX /i18n
  LUPDATE_OPTIONS -no-obsolete)

# The Recycle Bin of the scanned volume; its German texts embedded under :/i18n as well.
target_link_libraries(undelix_app PUBLIC undelix_recycler)
qt_add_translation(recyclebin_qm ${PROJECT_SOURCE_DIR}/recyclebin/i18n/recyclebin_de.ts)
qt_add_resources(undelix_app undelix_recyclebin_i18n PREFIX /i18n BASE ${CMAKE_CURRENT_BINARY_DIR} FILES ${recyclebin_qm})

add_executable(undelix main.cpp)
target_link_libraries(undelix PRIVATE undelix_app)
add_dependencies(undelix undelfs)
file(RELATIVE_PATH app_to_lib /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
set_target_properties(undelix PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin
  BUILD_RPATH "$ORIGIN/../lib"
  INSTALL_RPATH "$ORIGIN/${app_to_lib}")
target_link_options(undelix PRIVATE -Wl,--enable-new-dtags)
install(TARGETS undelix RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The list's memory and speed on a large volume (bench/app_rows.cpp; not a test).
add_executable(app_rows_bench ${PROJECT_SOURCE_DIR}/bench/app_rows.cpp)
target_link_libraries(app_rows_bench PRIVATE undelix_app)
add_dependencies(app_rows_bench undelfs)
set_target_properties(app_rows_bench PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin
  BUILD_RPATH "$ORIGIN/../lib")

# The selection handler with the preview on, and a search on a large volume
# (bench/app_preview_search.cpp, run by bench/run_app_search.sh; not a test).
add_executable(app_search_bench ${PROJECT_SOURCE_DIR}/bench/app_preview_search.cpp)
target_link_libraries(app_search_bench PRIVATE undelix_app)
add_dependencies(app_search_bench undelfs)
set_target_properties(app_search_bench PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin
  BUILD_RPATH "$ORIGIN/../lib")

# The recovery of "All deleted Files" as the window runs it (bench/app_recover.cpp, run by
# bench/run_app_recover.sh beside the CLI; not a test).
add_executable(app_recover_bench ${PROJECT_SOURCE_DIR}/bench/app_recover.cpp)
target_link_libraries(app_recover_bench PRIVATE undelix_app)
add_dependencies(app_recover_bench undelfs)
set_target_properties(app_recover_bench PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin
  BUILD_RPATH "$ORIGIN/../lib")

# The scan of an image to a usable tree as a user runs it (bench/app_scan.cpp, run by
# bench/run_app_scan.sh beside the CLI; not a test).
add_executable(app_scan_bench ${PROJECT_SOURCE_DIR}/bench/app_scan.cpp)
target_link_libraries(app_scan_bench PRIVATE undelix_app)
add_dependencies(app_scan_bench undelfs)
set_target_properties(app_scan_bench PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin
  BUILD_RPATH "$ORIGIN/../lib")
