#pragma once

namespace corvane::heap {

// For a process that handles answers of megabytes again and again (the team
// server, and the app while it works on one): large blocks come from the heap
// and freed memory stays in the process for the next answer, up to a bound,
// instead of going back to the system and being faulted in again page by
// page. Without it, a 1.5 MB answer cost more in page faults than in
// decoding. Once per process; later calls do nothing. Only with glibc.
void keepFreedMemoryForReuse();

// Gives freed memory back to the system now, also what the above keeps: for
// after a rare large release (a connection's megabytes of unsent answers).
void returnFreedMemory();

} // namespace corvane::heap
