# kiv_embed_resources(<target> <list file> <folder>): an object library <target> that carries every file
# named in the list as an embedded resource. Each line of the list is "<type> <id> <file>", the file
# relative to <folder>; '#' starts a comment. Link the target into an executable to give it the resources.
# A file written "target:<name>" is the program that the project's target <name> builds; that target
# puts its output into KIV_BUILT_RESOURCE_DIR (kiv_built_resource), so that its path is known here and a
# new build of it re-embeds it. A file written "zip:<folder>" is a zip archive (deflate) that the build
# makes from every file in <folder> (relative to the list's folder): entries sorted by name and stamped
# with one fixed time, so that the same files give the same archive. The archive is remade when a file
# changes; a file added or removed is seen at the next configure, which the glob below triggers. A file
# that holds "@MD5:<target>@" is embedded with the MD5 of that target's output in its place (FillMd5.cmake).
set(KIV_BUILT_RESOURCE_DIR "${PROJECT_BINARY_DIR}/built-resources" CACHE INTERNAL "")
set(KIV_EMBED_RESOURCES_DIR "${CMAKE_CURRENT_LIST_DIR}" CACHE INTERNAL "")

# kiv_built_resource(<target>): makes the executable <target> usable as "target:<target>" in a list.
function(kiv_built_resource target)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${KIV_BUILT_RESOURCE_DIR}")
endfunction()

function(kiv_embed_resources target list_file folder)
  file(STRINGS "${list_file}" lines)
  set(asm "")
  set(table "")
  set(depends "${list_file}")
  set(built_targets "")
  set(built_files "")
  set(index 0)
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    if(NOT line MATCHES "^([A-Za-z0-9_]+)[ \t]+([0-9]+)[ \t]+(.+)$")
      message(FATAL_ERROR "${list_file}: bad line '${line}'")
    endif()
    set(type "${CMAKE_MATCH_1}")
    set(id "${CMAKE_MATCH_2}")
    set(file "${CMAKE_MATCH_3}")
    if(file MATCHES "^target:(.+)$")
      list(APPEND built_targets "${CMAKE_MATCH_1}")
      set(path "${KIV_BUILT_RESOURCE_DIR}/${CMAKE_MATCH_1}")
    elseif(file MATCHES "^zip:(.+)$")
      set(zip_folder "${folder}/${CMAKE_MATCH_1}")
      file(GLOB zip_entries CONFIGURE_DEPENDS RELATIVE "${zip_folder}" "${zip_folder}/*")
      if(NOT zip_entries)
        message(FATAL_ERROR "resource folder empty or missing: ${zip_folder}")
      endif()
      list(SORT zip_entries)
      list(TRANSFORM zip_entries PREPEND "${zip_folder}/" OUTPUT_VARIABLE zip_inputs)
      set(path "${CMAKE_CURRENT_BINARY_DIR}/${target}_${type}_${id}.zip")
      add_custom_command(
        OUTPUT "${path}"
        COMMAND ${CMAKE_COMMAND} -E rm -f "${path}"
        COMMAND ${CMAKE_COMMAND} -E tar cf "${path}" --format=zip --mtime=2000-01-01 ${zip_entries}
        WORKING_DIRECTORY "${zip_folder}"
        DEPENDS ${zip_inputs}
        COMMENT "Packing ${zip_folder} into ${type} ${id}"
        VERBATIM)
      list(APPEND built_files "${path}")
    else()
      set(path "${folder}/${file}")
      if(NOT EXISTS "${path}")
        message(FATAL_ERROR "resource file missing: ${path}")
      endif()
      # "@MD5:<target>@" in a file stands for the MD5 (upper-case hex) of what that target builds: the
      # build writes a copy with the values filled in, remade whenever the file or a target changes.
      file(READ "${path}" text)
      string(REGEX MATCHALL "@MD5:[A-Za-z0-9_.+-]+@" md5_refs "${text}")
      if(md5_refs)
        list(REMOVE_DUPLICATES md5_refs)
        set(md5_args "")
        set(md5_targets "")
        foreach(ref IN LISTS md5_refs)
          string(REGEX REPLACE "^@MD5:(.+)@$" "\\1" md5_target "${ref}")
          list(APPEND md5_targets ${md5_target})
          string(APPEND md5_args "${md5_target}|$<TARGET_FILE:${md5_target}>|")
        endforeach()
        get_filename_component(source_name "${file}" NAME)
        set(filled "${CMAKE_CURRENT_BINARY_DIR}/${target}_${type}_${id}_${source_name}")
        add_custom_command(
          OUTPUT "${filled}"
          COMMAND ${CMAKE_COMMAND} "-DINPUT=${path}" "-DOUTPUT=${filled}" "-DTARGETS=${md5_args}"
                  -P "${KIV_EMBED_RESOURCES_DIR}/FillMd5.cmake"
          DEPENDS "${path}" ${md5_targets} "${KIV_EMBED_RESOURCES_DIR}/FillMd5.cmake"
          COMMENT "Filling the MD5 values of ${file} for ${type} ${id}"
          VERBATIM)
        list(APPEND built_files "${filled}")
        list(APPEND depends "${path}")
        set(path "${filled}")
      endif()
    endif()
    list(APPEND depends "${path}")
    string(APPEND asm "asm(\".section .rodata\\n.balign 16\\nkiv_res_${index}:\\n.incbin \\\"${path}\\\"\\nkiv_res_${index}_end:\\n.byte 0\\n.previous\");\n")
    string(APPEND asm "extern \"C\" const unsigned char kiv_res_${index}[], kiv_res_${index}_end[];\n")
    string(APPEND table "    {u\"${type}\", ${id}, kiv_res_${index}, kiv_res_${index}_end},\n")
    math(EXPR index "${index} + 1")
  endforeach()
  set(source "${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp")
  file(CONFIGURE OUTPUT "${source}" CONTENT "// Generated from ${list_file}.
#include <cstddef>
#include \"platform/resources.h\"
${asm}
extern \"C\" {
extern const EmbeddedResource kiv_embedded_resources[];
extern const std::size_t kiv_embedded_resource_count;
const EmbeddedResource kiv_embedded_resources[] = {
${table}    {nullptr, 0, nullptr, nullptr}};
const std::size_t kiv_embedded_resource_count = ${index};
}
" @ONLY)
  set_source_files_properties("${source}" PROPERTIES OBJECT_DEPENDS "${depends}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${list_file}")
  # The packed archives are sources too, so that the build makes them before it embeds them.
  add_library(${target} OBJECT "${source}" ${built_files})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  if(built_targets)
    add_dependencies(${target} ${built_targets})
  endif()
endfunction()
