# tavro_m68k_binary(NAME name SOURCE file.s [ORIGIN address] [PAD bytes])
# Assembles a 68000 program of ours with the cross binutils into a flat big-endian image
# ${CMAKE_CURRENT_BINARY_DIR}/name.bin, linked at ORIGIN (default 0) and padded to PAD bytes when given.
# The custom target `name` builds it; the variable name_BIN holds its path in the caller's scope.
find_program(M68K_AS m68k-linux-gnu-as REQUIRED)
find_program(M68K_LD m68k-linux-gnu-ld REQUIRED)
find_program(M68K_OBJCOPY m68k-linux-gnu-objcopy REQUIRED)

function(tavro_m68k_binary)
  cmake_parse_arguments(A "" "NAME;SOURCE;ORIGIN;PAD" "" ${ARGN})
  if(NOT A_ORIGIN)
    set(A_ORIGIN 0)
  endif()
  get_filename_component(src ${A_SOURCE} ABSOLUTE)
  # A program may .include the .inc files that stand beside it.
  get_filename_component(src_dir ${src} DIRECTORY)
  file(GLOB includes ${src_dir}/*.inc)
  set(obj ${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}.o)
  set(elf ${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}.elf)
  set(bin ${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}.bin)
  set(pad_args)
  if(A_PAD)
    math(EXPR pad_end "${A_ORIGIN} + ${A_PAD}" OUTPUT_FORMAT HEXADECIMAL)
    set(pad_args --gap-fill=0xff --pad-to=${pad_end})
  endif()
  add_custom_command(OUTPUT ${bin}
    COMMAND ${M68K_AS} -m68000 --register-prefix-optional -I ${src_dir} -o ${obj} ${src}
    COMMAND ${M68K_LD} -Ttext=${A_ORIGIN} --no-warn-rwx-segments -o ${elf} ${obj}
    COMMAND ${M68K_OBJCOPY} -O binary ${pad_args} ${elf} ${bin}
    DEPENDS ${src} ${includes}
    COMMENT "Assembling 68000 program ${A_NAME}"
    VERBATIM)
  add_custom_target(${A_NAME} ALL DEPENDS ${bin})
  set(${A_NAME}_BIN ${bin} PARENT_SCOPE)
endfunction()
