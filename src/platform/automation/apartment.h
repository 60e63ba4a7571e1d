#pragma once

// The per-thread automation apartment: automation objects may be created on
// a thread only between its co_initialize() and the matching
// co_uninitialize(). Calls nest; each thread counts for itself.

namespace kelvora::platform::automation {

// Enters (or nests into) the calling thread's apartment. True when this call
// initialised it, false when it was initialised already.
bool co_initialize();

// Leaves one level. Without a matching co_initialize() it logs a warning
// under "automation" and changes nothing.
void co_uninitialize();

// Whether the calling thread is inside its apartment.
bool apartment_initialised();

// The calling thread's nesting depth and how often it has entered and left
// (unmatched leaves not counted).
struct apartment_counts {
    int depth = 0;
    long initialisations = 0;
    long uninitialisations = 0;
};
apartment_counts current_thread_apartment();

}  // namespace kelvora::platform::automation
