# Interface compilation with widl, shared by every folder that defines COM
# interfaces (the server program's here; test-only ones in tests/).

find_program(ZX_WIDL NAMES i686-w64-mingw32-widl widl REQUIRED)
set(ZX_WIDL_SYSTEM_IDL /usr/include/wine/wine/windows CACHE PATH "Folder of unknwn.idl, oaidl.idl")
# stdole2.tlb, which a library's importlib("stdole2.tlb") reads.
set(ZX_WIDL_TLB_DIR /usr/lib/i386-linux-gnu/wine/i386-windows CACHE PATH "Folder of stdole2.tlb")

# zx_widl(<base> <idl> [PROXY] [TLB] [IMPORTS <idl>...] [INCLUDES <dir>...])
# Generates in the current binary folder <base>.h and <base>_i.c (the
# interface and class ids), with PROXY the stubless proxy code
# <base>_p.c and <base>_dlldata.c, and with TLB the type library <base>.tlb
# of the idl's library block. IMPORTS lists the idl files that <idl>
# imports (so a change rebuilds); INCLUDES the folders they are found in.
function(zx_widl base idl)
  cmake_parse_arguments(W "PROXY;TLB" "" "IMPORTS;INCLUDES" ${ARGN})
  get_filename_component(idl ${idl} ABSOLUTE)
  get_filename_component(idl_dir ${idl} DIRECTORY)
  set(out ${CMAKE_CURRENT_BINARY_DIR})
  set(flags -I ${ZX_WIDL_SYSTEM_IDL} -I ${idl_dir})
  foreach(dir ${W_INCLUDES})
    list(APPEND flags -I ${dir})
  endforeach()
  add_custom_command(
    OUTPUT ${out}/${base}.h ${out}/${base}_i.c
    COMMAND ${ZX_WIDL} ${flags} -h -o ${out}/${base}.h ${idl}
    COMMAND ${ZX_WIDL} ${flags} -u -o ${out}/${base}_i.c ${idl}
    DEPENDS ${idl} ${W_IMPORTS}
    COMMENT "widl: ${base} header and ids"
    VERBATIM)
  if(W_PROXY)
    add_custom_command(
      OUTPUT ${out}/${base}_p.c ${out}/${base}_dlldata.c
      COMMAND ${ZX_WIDL} ${flags} -p -Oif -o ${out}/${base}_p.c ${idl}
      COMMAND ${ZX_WIDL} --dlldata-only -o ${out}/${base}_dlldata.c ${base}
      DEPENDS ${idl} ${W_IMPORTS}
      COMMENT "widl: ${base} proxy code"
      VERBATIM)
  endif()
  if(W_TLB)
    add_custom_command(
      OUTPUT ${out}/${base}.tlb
      COMMAND ${ZX_WIDL} ${flags} -L ${ZX_WIDL_TLB_DIR} -t -o ${out}/${base}.tlb ${idl}
      DEPENDS ${idl} ${W_IMPORTS}
      COMMENT "widl: ${base} type library"
      VERBATIM)
  endif()
endfunction()

# zx_add_proxy_dll(<target> <base> [LIBS <lib>...])
# A proxy/stub DLL <target>.dll over the output of zx_widl(<base> ... PROXY):
# exports DllGetClassObject, DllCanUnloadNow, DllRegisterServer and
# DllUnregisterServer; `regsvr32` registers every interface of <base>.
# LIBS adds the libraries that hold the ids of imported interfaces.
function(zx_add_proxy_dll target base)
  cmake_parse_arguments(P "" "" "LIBS" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR})
  add_library(${target} SHARED
    ${out}/${base}_p.c ${out}/${base}_dlldata.c ${out}/${base}_i.c
    ${ZX_IDL_DIR}/proxy_stub.def)
  set_target_properties(${target} PROPERTIES PREFIX "")
  target_include_directories(${target} PRIVATE ${out})
  target_compile_definitions(${target} PRIVATE REGISTER_PROXY_DLL)
  # The generated C code calls the IUnknown proxies, which MinGW declares
  # for C++ only.
  target_compile_options(${target} PRIVATE -include ${ZX_IDL_DIR}/proxy_stub_prelude.h -w)
  target_link_options(${target} PRIVATE -Wl,--enable-stdcall-fixup)
  target_link_libraries(${target} PRIVATE ${P_LIBS} rpcrt4 oleaut32 ole32 uuid)
endfunction()
