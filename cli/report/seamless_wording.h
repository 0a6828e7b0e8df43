#pragma once
// What the seamless test measured at a join, in the plain words the plots and the review page
// give: "seamless by spectrum: ratio 0.80 < 1.6, step 1.2 dB", "not seamless by level: end
// −20.0 dB, start −24.0 dB, step 4.0 dB ≥ 3 dB".

#include <string>

#include "engine/transition_record.h"

/// The verdict with the test that gave it: "seamless by spectrum", "not seamless by level".
std::string seamless_verdict(const seamless_test_facts& facts);
/// The figures the verdict rests on, each against its limit where it decided:
/// "ratio 0.80 < 1.6, step 1.2 dB"; for a spectrum that had too little audio to compare, why.
std::string seamless_figures(const seamless_test_facts& facts);
/// Verdict and figures: "seamless by spectrum: ratio 0.80 < 1.6, step 1.2 dB"; "" when no test was made.
std::string seamless_test_text(const seamless_test_facts& facts);
/// What the test asks of a seamless join, for a reader who meets it first.
std::string seamless_rule_text(seamless_test_kind kind);
/// False for a spectrum test that had too little audio to compare (a track shorter than the old
/// track's last second or the new track's first 1024 frames): no ratio was formed. True otherwise.
bool seamless_figures_measured(const seamless_test_facts& facts);
/// The test's name as the report gives it: "level" or "spectrum".
const char* seamless_test_name(seamless_test_kind kind);
