# Names of the built-in pictures (":/images/<name>"); tools/paint_images.cpp draws each.
set(VRG_IMAGES)
foreach(stem IN ITEMS orvmain pause stop server network_drive plugin search save dir slides reports chart
        profile action file_copy file_move gzip_copy gzip_move file_delete gau folder database layouts
        error_log sound options mosstk up clear folder_idle folder_active folder_canceled folder_error file
        size user time date profiles attr year image file_pdf gzip_file select top_files analyze ask
        status_ready status_busy status_error status_idle file_attr file_action hard_disk performance
        lock_center)
    list(APPEND VRG_IMAGES ${stem}_16px.png)
endforeach()
foreach(stem IN ITEMS orvmain pause stop mosstk server network_drive up slides pennock search save chart
        profile reports)
    list(APPEND VRG_IMAGES ${stem}_32px.png)
endforeach()
list(APPEND VRG_IMAGES process_errors_14px.png)
# Pictures of the analysis and operation dialogs.
foreach(stem IN ITEMS advanced_options folder_action add_blue email file_html file_excel file_text file_csv file_xml
        play top_dirs file_jpg video web gzip_folder)
    list(APPEND VRG_IMAGES ${stem}_16px.png)
endforeach()
foreach(stem IN ITEMS options advanced_options select exclude action add_ydir del_ydir)
    list(APPEND VRG_IMAGES ${stem}_32px.png)
endforeach()
# The size results window.
foreach(stem IN ITEMS ready filter_all link pennock bar)
    list(APPEND VRG_IMAGES ${stem}_16px.png)
endforeach()
foreach(stem IN ITEMS database file_copy file_move file_delete)
    list(APPEND VRG_IMAGES ${stem}_32px.png)
endforeach()
# The report browser's pictures.
foreach(stem IN ITEMS text system display disk_space close file_json filter)
    list(APPEND VRG_IMAGES ${stem}_16px.png)
endforeach()
# Pictures of the side bar.
foreach(stem IN ITEMS history minus move_up move_down connect)
    list(APPEND VRG_IMAGES ${stem}_16px.png)
endforeach()
list(APPEND VRG_IMAGES menu_down_12px.png)
