#pragma once
// The TEF component's log file: one per day the process started, beside the
// service log under Log/.
#include <string>

namespace lumora {

// Creates base_dir/Log/ and base_dir/Log/mm-yyyy/ (one level each) and returns
// base_dir + "Log/mm-yyyy/TEF-dd-mm-yyyy.log" for the day of now.
std::string PrepareTefLogFile(const std::string& base_dir, double now);

}  // namespace lumora
