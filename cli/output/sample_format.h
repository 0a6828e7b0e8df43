#pragma once
// The sample types an output file can hold.

/// Sample type of the output file.
enum class sample_format { automatic, s16, s24, f32 };
