# A settings blob saved by the module of either width loads in the other and in merivane-render,
# and each saves it again unchanged.
#   cmake -DEMULATOR=<wine-run> -DTOOL_32=<32-bit merivane-settings-blob> -DTOOL_64=<64-bit one>
#         -DRENDER=<merivane-render> -DINTO=<folder> -P blob_across_widths.cmake
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed ERROR_VARIABLE errors)
  if(failed)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "${command}: ${errors}")
  endif()
endfunction()

function(same a b)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${a} ${b} RESULT_VARIABLE differs)
  if(differs)
    message(FATAL_ERROR "${a} and ${b} differ")
  endif()
endfunction()

file(REMOVE_RECURSE ${INTO})
file(MAKE_DIRECTORY ${INTO})
foreach(from 32 64)
  set(to 64)
  if(from EQUAL 64)
    set(to 32)
  endif()
  set(saved ${INTO}/saved-by-${from}-bit.blob)
  run(${EMULATOR} ${TOOL_${from}} save ${saved})
  run(${EMULATOR} ${TOOL_${to}} load ${saved})
  run(${RENDER} --config ${saved} --save-config ${INTO}/from-${from}-bit-through-merivane-render.blob)
  same(${saved} ${INTO}/from-${from}-bit-through-merivane-render.blob)
endforeach()
same(${INTO}/saved-by-32-bit.blob ${INTO}/saved-by-64-bit.blob)
message(STATUS "the blobs of both widths are the same bytes, and each loads in the other and in merivane-render")
