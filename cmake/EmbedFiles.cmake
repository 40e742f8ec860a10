# A web page's files built into a program: every file of DIR (not its
# subfolders, not dotfiles) as bytes in a generated source, with each file's
# gzip'd form made at build time beside it and its Content-Type by its
# extension. The source and its header NAME.h (namespace NAME) are added to
# TARGET, so a server finds a file by its name with NAME::find.
set(HFAMP_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/EmbedFilesGen.cmake)

function(hfamp_embed_files TARGET NAME DIR)
  file(GLOB files CONFIGURE_DEPENDS LIST_DIRECTORIES false ${DIR}/*)
  list(FILTER files EXCLUDE REGEX "/\\.[^/]*$")
  list(SORT files)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded)
  set(gz_files "")
  foreach(f ${files})
    get_filename_component(base ${f} NAME)
    set(gz ${out}/${NAME}.gz/${base}.gz)
    add_custom_command(OUTPUT ${gz}
      COMMAND ${CMAKE_COMMAND} -DIN=${f} -DOUT=${gz} -DMODE=gzip -P ${HFAMP_EMBED_SCRIPT}
      DEPENDS ${f} ${HFAMP_EMBED_SCRIPT} VERBATIM)
    list(APPEND gz_files ${gz})
  endforeach()
  string(REPLACE ";" "|" file_list "${files}")
  add_custom_command(OUTPUT ${out}/${NAME}.cpp ${out}/${NAME}.h
    COMMAND ${CMAKE_COMMAND} "-DFILES=${file_list}" -DGZDIR=${out}/${NAME}.gz -DNAME=${NAME}
            -DOUT=${out}/${NAME} -DMODE=source -P ${HFAMP_EMBED_SCRIPT}
    DEPENDS ${files} ${gz_files} ${HFAMP_EMBED_SCRIPT} VERBATIM)
  target_sources(${TARGET} PRIVATE ${out}/${NAME}.cpp)
  target_include_directories(${TARGET} PUBLIC ${out})
endfunction()
