# lk_add_gba_rom: builds a GBA ROM from C sources with the bare-metal ARM
# toolchain, our shared start-up code and linker script.
#
#   lk_add_gba_rom(<target> OUTPUT <file.gba> TITLE <up to 12 chars>
#                  CODE <4 chars> SOURCES <c files...>
#                  [OPTIONS <extra compiler options...>])
#
# The ELF file lands next to OUTPUT; the target's property LK_GBA_ROM_FILE
# names the ROM for tests. Header texts are upper-case ASCII.
include_guard(GLOBAL)

find_program(LK_ARM_GCC arm-none-eabi-gcc)
find_program(LK_ARM_OBJCOPY arm-none-eabi-objcopy)
if(NOT LK_ARM_GCC OR NOT LK_ARM_OBJCOPY)
  message(FATAL_ERROR
    "arm-none-eabi-gcc and arm-none-eabi-objcopy are needed to build our GBA ROMs "
    "(package gcc-arm-none-eabi); install them with scripts/install-deps.sh")
endif()

# "AB" with length 4 -> "0x41,0x42,0,0" for the header macros of crt0.S.
function(lk_gba_header_bytes text length out)
  string(LENGTH "${text}" text_length)
  if(text_length GREATER length)
    message(FATAL_ERROR "GBA header text '${text}' is longer than ${length} bytes")
  endif()
  string(HEX "${text}" hex)
  set(bytes "")
  foreach(i RANGE 1 ${length})
    if(hex MATCHES "^(..)(.*)$")
      list(APPEND bytes "0x${CMAKE_MATCH_1}")
      set(hex "${CMAKE_MATCH_2}")
    else()
      list(APPEND bytes 0)
    endif()
  endforeach()
  list(JOIN bytes "," joined)
  set(${out} "${joined}" PARENT_SCOPE)
endfunction()

function(lk_add_gba_rom target)
  cmake_parse_arguments(ARG "" "OUTPUT;TITLE;CODE" "SOURCES;OPTIONS" ${ARGN})
  lk_gba_header_bytes("${ARG_TITLE}" 12 title_bytes)
  lk_gba_header_bytes("${ARG_CODE}" 4 code_bytes)
  get_filename_component(out_dir ${ARG_OUTPUT} DIRECTORY)
  get_filename_component(out_name ${ARG_OUTPUT} NAME_WE)
  set(elf ${out_dir}/${out_name}.elf)
  set(crt0 ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/crt0.S)
  set(linker_script ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/gba.ld)
  add_custom_command(
    OUTPUT ${ARG_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
    COMMAND ${LK_ARM_GCC}
      -mcpu=arm7tdmi -marm -O2 -ffreestanding -fno-builtin -fno-tree-loop-distribute-patterns
      -Wall -Wextra -Werror -nostdlib ${ARG_OPTIONS} -T ${linker_script}
      -DLK_ROM_TITLE=${title_bytes} -DLK_ROM_CODE=${code_bytes}
      ${crt0} ${ARG_SOURCES} -lgcc -o ${elf}
    COMMAND ${LK_ARM_OBJCOPY} -O binary ${elf} ${ARG_OUTPUT}
    DEPENDS ${crt0} ${linker_script} ${ARG_SOURCES}
    COMMENT "Building the GBA ROM ${out_name}.gba"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${ARG_OUTPUT})
  set_target_properties(${target} PROPERTIES LK_GBA_ROM_FILE ${ARG_OUTPUT})
endfunction()
