# Fixtures of the DIE walker and type tests: C units compiled by clang for a big-endian 32-bit target
# at several DWARF versions and optimisation levels, and hand-written HC12 assembly for the edge cases.
if(TARGET test_dwarf)
  set(wt_src ${CMAKE_CURRENT_SOURCE_DIR}/fixtures)
  set(wt_out ${CMAKE_CURRENT_BINARY_DIR}/fixtures)
  set(wt_outputs)
  find_program(WT_CLANG clang REQUIRED)
  find_program(WT_LLD ld.lld REQUIRED)
  foreach(unit walker_scopes types_rich)
    foreach(version 2 3 4)
      foreach(opt O0 O1)
        set(elf ${wt_out}/${unit}_dwarf${version}_${opt}.elf)
        add_custom_command(OUTPUT ${elf}
          COMMAND ${CMAKE_COMMAND} -E make_directory ${wt_out}
          COMMAND ${WT_CLANG} --target=powerpc-unknown-linux-gnu -ffreestanding -fno-pic -gdwarf-${version}
                  -${opt} -fdebug-prefix-map=${wt_src}=. -c ${wt_src}/${unit}.c -o ${elf}.o
          COMMAND ${WT_LLD} -e _start -Ttext=0x4000 -o ${elf} ${elf}.o
          DEPENDS ${wt_src}/${unit}.c
          COMMENT "Compiling the DWARF fixture ${unit} (DWARF ${version}, -${opt})")
        list(APPEND wt_outputs ${elf})
      endforeach()
    endforeach()
  endforeach()
  find_program(WT_M68HC11_AS m68hc11-as REQUIRED)
  find_program(WT_M68HC11_LD m68hc11-ld REQUIRED)
  file(GLOB wt_asm CONFIGURE_DEPENDS ${wt_src}/walker_*.s ${wt_src}/types_*.s)
  foreach(s ${wt_asm})
    get_filename_component(base ${s} NAME_WE)
    set(elf ${wt_out}/${base}.elf)
    add_custom_command(OUTPUT ${elf}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${wt_out}
      COMMAND ${WT_M68HC11_AS} -m68hcs12 -o ${elf}.o ${s}
      COMMAND ${WT_M68HC11_LD} -m m68hc12elfb -T ${wt_src}/walker_hcs12.ld -o ${elf} ${elf}.o
      DEPENDS ${s} ${wt_src}/walker_hcs12.ld
      COMMENT "Assembling the DWARF fixture ${base}")
    list(APPEND wt_outputs ${elf})
  endforeach()
  add_custom_target(dwarf_walker_fixtures DEPENDS ${wt_outputs})
  add_dependencies(test_dwarf dwarf_walker_fixtures)
endif()
