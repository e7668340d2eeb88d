#pragma once
// Start-up tuning of the C heap for a compiler process. Checking a large
// program touches a few hundred MB of short-lived nodes once; with 4 KiB pages
// every first touch is a page fault, which cost as much as the checking
// itself. Reserving the heap up front and asking for transparent huge pages
// on it turns those faults into a few hundred.

namespace support {

// Best effort: when the reservation or the advice is refused (an address-space
// limit, a kernel without huge pages) the heap is left as the C library made it.
void prepare_heap();

}  // namespace support
