#pragma once
// The benchmark's table: each figure of the service beside the floor it is
// held against (measured in the same run), the costs the service must pay by
// its own rules (measured in the same run and taken out before the ratio),
// the ratio and whether the goal holds. Printed as text and written as JSON.
// Filled and printed by the runner's one thread.
#include <cmath>
#include <string>
#include <vector>

namespace lumora::bench {

enum class TGoal { None, AtMost, AtLeast };

struct TRow {
  std::string name, unit;
  double service = NAN;
  // Costs the service has to pay (a pause it must make, log lines it must
  // write synchronously), subtracted from service before the ratio.
  double required = NAN;
  double floor = NAN;
  std::string floor_name;
  // The ratio counts floors this many times over (see Ratio).
  double floor_offset = 0;
  // A rate (messages/s): the ratio is service / floor, nothing subtracted.
  bool rate = false;
  TGoal goal = TGoal::None;
  // Rows without a floor: the goal is on the service's own figure.
  double goal_value = NAN;
  std::string goal_text;

  // (service - required) / floor - floor_offset for times and sizes;
  // service / floor for rates. NAN when a figure is missing.
  double Ratio() const;
  // "yes", "NO", or "" without a goal or a figure to hold it to.
  std::string Holds() const;
};

class TTable {
 public:
  TRow& Add(const std::string& name, const std::string& unit);
  const std::vector<TRow>& Rows() const { return rows_; }
  void Print(const std::string& heading) const;
  // header_members: raw JSON members ("name":value,...) put before "results".
  std::string Json(const std::string& header_members) const;

 private:
  std::vector<TRow> rows_;
};

}  // namespace lumora::bench
