# Fills the media types into the launcher entry and the AppStream metadata
# (their templates already configured with everything else), from the list
# oq_media_types writes: cmake -DTYPES=FILE -DDESKTOP_IN= -DDESKTOP_OUT=
# -DMETAINFO_IN= -DMETAINFO_OUT= -P media_types.cmake
file(STRINGS ${TYPES} types)
if(NOT types)
  message(FATAL_ERROR "no media types in ${TYPES}")
endif()
string(JOIN ";" OQ_DESKTOP_MIME_TYPES ${types})
string(APPEND OQ_DESKTOP_MIME_TYPES ";")
set(OQ_METAINFO_MEDIATYPES)
foreach(type ${types})
  string(APPEND OQ_METAINFO_MEDIATYPES "    <mediatype>${type}</mediatype>\n")
endforeach()
string(REGEX REPLACE "\n$" "" OQ_METAINFO_MEDIATYPES "${OQ_METAINFO_MEDIATYPES}")
configure_file(${DESKTOP_IN} ${DESKTOP_OUT} @ONLY)
configure_file(${METAINFO_IN} ${METAINFO_OUT} @ONLY)
