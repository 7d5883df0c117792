#pragma once
// Giving the C heap's free pages back to the system. Decoded pictures come and go in blocks of
// megabytes from the heaps of every thread that made or freed them, and the C library keeps what is
// freed for the next allocation: after a hundred photos browsed, half a gigabyte of resident memory was
// free heap that nothing would ask for until the next burst. The pages go back on a thread of their
// own (the walk over every heap takes milliseconds), which ends by itself; nobody waits for it.

namespace kz {

// Asks for the free heap pages to be given back, half a second from now, once for all the requests
// made meanwhile. False when no thread could be had (the pages stay); a C library without the means
// gives nothing back. Never blocks.
bool return_free_heap();

}  // namespace kz
