# quorvan_carry_updater(target): links the updater program Update_Quorvan into target as data,
# so that common::ExtractUpdateExe (common/UExeUpdate.h) can write it out beside the program.
# The target must also link quorvan_common. One object is assembled for the whole build (with
# the C compiler, outside ccache, which would not see the included binary change) and every
# carrier links it; the carriers are relinked whenever the updater is rebuilt.
function(quorvan_carry_updater target)
  set(dir ${CMAKE_BINARY_DIR}/carried_updater)
  set(obj ${dir}/carried_updater.o)
  get_property(made GLOBAL PROPERTY QUORVAN_CARRIED_UPDATER_MADE)
  if(NOT made)
    set_property(GLOBAL PROPERTY QUORVAN_CARRIED_UPDATER_MADE TRUE)
    set(version "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
    if(NOT "${PROJECT_VERSION_TWEAK}" STREQUAL "")
      set(version "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.${PROJECT_VERSION_TWEAK}")
    endif()
    file(GENERATE OUTPUT ${dir}/carried_updater.S CONTENT
"  .section .rodata.quorvan_carried_updater,\"a\"
  .global quorvan_carried_updater_begin
  .global quorvan_carried_updater_end
  .global quorvan_carried_updater_version
  .balign 16
quorvan_carried_updater_begin:
  .incbin \"$<TARGET_FILE:Update_Quorvan>\"
quorvan_carried_updater_end:
  .byte 0
quorvan_carried_updater_version:
  .asciz \"${version}\"
  .section .note.GNU-stack,\"\",@progbits
")
    add_custom_command(OUTPUT ${obj}
      COMMAND ${CMAKE_C_COMPILER} -c -o ${obj} ${dir}/carried_updater.S
      DEPENDS ${dir}/carried_updater.S Update_Quorvan $<TARGET_FILE:Update_Quorvan>
      COMMENT "Carrying the updater as data"
      VERBATIM)
    add_custom_target(quorvan_carried_updater DEPENDS ${obj})
  endif()
  add_dependencies(${target} quorvan_carried_updater)
  target_link_libraries(${target} PRIVATE ${obj})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${obj})
endfunction()
