# tal_embed_webp_assets(<out-var> NAMESPACE <ns> SYMBOL <array> SOURCE <file.cpp> COMMENT <text>)
# Embeds the sorted assets/*.webp of the calling folder into a generated
# source (see embed_files.cmake) that holds the table <ns>::<array>; the
# source's path lands in <out-var>, for the calling folder's library.
function(tal_embed_webp_assets out_var)
  cmake_parse_arguments(ARG "" "NAMESPACE;SYMBOL;SOURCE;COMMENT" "" ${ARGN})
  file(GLOB files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/assets/*.webp)
  list(SORT files)
  string(REPLACE ";" "|" files_arg "${files}")  # one argument; the script splits it
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/${ARG_SOURCE})
  add_custom_command(OUTPUT ${generated}
    COMMAND ${CMAKE_COMMAND} -DOUT=${generated} -DNAMESPACE=${ARG_NAMESPACE} -DSYMBOL=${ARG_SYMBOL}
            "-DFILES=${files_arg}" -P ${PROJECT_SOURCE_DIR}/cmake/embed_files.cmake
    DEPENDS ${files} ${PROJECT_SOURCE_DIR}/cmake/embed_files.cmake
    COMMENT "${ARG_COMMENT}"
    VERBATIM)
  set(${out_var} ${generated} PARENT_SCOPE)
endfunction()
