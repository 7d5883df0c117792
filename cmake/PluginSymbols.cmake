# cmake -DNM=nm -DPLUGIN=kz_x.so -DOUT=x.rsp -P PluginSymbols.cmake: the link options (-Wl,...) that make an
# executable carry, and export, every function of ours the plugin leaves undefined.
execute_process(COMMAND ${NM} -D --undefined-only --format=posix ${PLUGIN}
                OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "${NM} could not read ${PLUGIN}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(text "")
foreach(line IN LISTS lines)
    string(REGEX MATCH "^[^ @]+" symbol "${line}")
    if(symbol MATCHES "2kz")  # a name in namespace kz, mangled
        string(APPEND text "-Wl,--undefined=${symbol}\n-Wl,--export-dynamic-symbol=${symbol}\n")
    endif()
endforeach()
file(WRITE ${OUT}.new "${text}")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.new)
