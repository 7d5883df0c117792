#pragma once
// Giving the C heap's free pages back to the system. Decoded pictures come and go in blocks of
// megabytes from the heaps of every thread that made or freed them, and the C library keeps what is
// freed for the next allocation: after a hundred photos browsed, half a gigabyte of resident memory was
// free heap that nothing would ask for until the next burst. The pages go back on a thread of their
// own (the walk over every heap takes milliseconds), which ends by itself; nobody waits for it.

#include <cstddef>

namespace kz {

// Asks for the free heap pages to be given back, half a second from now, once for all the requests
// made meanwhile. False when no thread could be had (the pages stay); a C library without the means
// gives nothing back. Never blocks.
bool return_free_heap();

// Gives the pages of the free memory at the top of the calling thread's own heap back to the system.
// return_free_heap passes over them: the C library gives back whole free pages inside every heap and
// the main heap's free top, but a thread's own heap keeps its free top until it outgrows the trim
// threshold (kHeapTrimThreshold, 32 MiB). A decode thread that read a 10 MB photo and made a screen-sized
// picture from it kept some 20 to 30 MiB of such pages each, for good. The free top is taken as a few
// blocks of the heap, their pages are given back and the blocks freed at once; the next allocations of
// the thread get fresh pages. Answers the bytes whose pages were given back (a bound: some of them may
// never have been touched). Takes well under a millisecond; a C library without the means does nothing.
std::size_t return_thread_heap_top();

}  // namespace kz
