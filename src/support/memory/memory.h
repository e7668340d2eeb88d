#pragma once
// How a process gets its memory. A compile makes and frees millions of blocks
// of a few dozen bytes (syntax trees, types, Python trees) and first touches
// more than 100 MB for 100,000 lines, so the allocator and the page faults
// weigh on every phase. A program chooses the pieces in its `main` and its
// build file: `orvel` and the benchmarks take all three (but lsp_bench, whose
// writer thread the lock-free operators would not serve), `main_tests` the
// operators; the other programs (the other test suites, any other user of the
// libraries) have the C library's allocator and the lexer's advice, which
// comes with the lexer.
//
// - The replacement `operator new` and `operator delete` (small_objects.cpp,
//   the OBJECT library `orvel_small_objects`, linked into `orvel`, the
//   benchmarks and `main_tests`, which tests them): blocks of up to 256 bytes
//   come from size classes on 64 KiB pages that any class reuses once they
//   are empty, and blocks of 1 MiB and more are mapped on their own, advised
//   for huge pages, and unmapped when freed.
// - `prepare_heap`: tunes the C heap, which still serves the blocks between
//   those sizes, and asks for huge pages on it.
// - `advise_huge_pages`: the lexer asks it for its token list, which is
//   written once, front to back, right after it is reserved. In `orvel` the
//   operators already map such a list on its own with the same advice; the
//   call pays where they are not linked.
//
// What they pay, measured with the benchmarks on 100,000 generated lines
// (compile_bench and pipeline_bench: the first run of a fresh process, as the
// commands see it, median of ten processes; lex_bench: best of ten runs):
//   compile_bench, everything    2270 ms, peak resident size 123 MB
//     without the operators      2500 ms, 144 MB
//     without prepare_heap       2440 ms, 123 MB
//     without either             3190 ms, 128 MB
//   pipeline_bench, everything   1090 ms
//     without the operators      1180 ms
//     without prepare_heap       1200 ms
//     without either             1820 ms
//   lex_bench without the operators: about 20 ms with the token list
//     advised, more than 110 ms without.
//
// The sanitizer build (ORVEL_SANITIZE) bypasses the allocator pieces:
// small_objects.cpp compiles to nothing under `__SANITIZE_ADDRESS__`, so that
// AddressSanitizer's own operators see and check every block, and the tests
// of the size classes and of the mapped blocks are compiled out with it.
// `prepare_heap` still runs but does nothing there: the sanitizer ignores
// `mallopt` and serves `malloc` outside the C heap, so it finds no heap range
// to advise and returns. `advise_huge_pages` still advises the token list.
//
// Linux only, as the rest of the compiler; refused requests (an address-space
// limit, a kernel without transparent huge pages) leave memory as it was.

#include <cstddef>

namespace support::memory {

// Start-up tuning of the C heap, called first thing in `main`: keeps
// mid-sized blocks in the heap rather than in mappings of their own, never
// hands its top back, reserves 512 MB of address space for it up front and
// asks for transparent huge pages on that, so that the first touch of the
// heap costs one fault per 2 MiB rather than one per 4 KiB.
void prepare_heap();

// Asks for transparent huge pages on the block [start, start + bytes), about
// to be written for the first time. Only a block of several huge pages is
// advised, and only the whole huge pages inside it.
void advise_huge_pages(void* start, std::size_t bytes);

}  // namespace support::memory
