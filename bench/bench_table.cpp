/*
 * Turns table rows into a ratio and a goal verdict, prints them in fixed-width columns and
 * serialises them as JSON. Ratio and Holds compute their values for each call, and both Print and
 * Json use them. Json leaves out every figure that is NAN.
 */
#include "bench_table.h"

#include <cstdio>

#include "wire/json_writer.h"

namespace lumora::bench {
namespace {

std::string Cell(double v) {
  if (std::isnan(v)) return "-";
  char buf[32];
  const double a = std::fabs(v);
  // Precision follows size: 1234.5 prints "1235", 12.34 "12.3", 0.5 "0.500", 0.01234 "0.0123".
  std::snprintf(buf, sizeof buf, a >= 100 ? "%.0f" : a >= 10 ? "%.1f" : a >= 0.1 ? "%.3f" : "%.4f", v);
  return buf;
}

}  // namespace

double TRow::Ratio() const {
  if (std::isnan(service) || std::isnan(floor) || floor <= 0) return NAN;
  if (rate) return service / floor;
  // Example: service 3.0, required 0.6, floor 0.8, offset 1 gives 2.4 / 0.8 - 1 = 2.0; a NAN
  // required counts as 0.
  return (service - (std::isnan(required) ? 0.0 : required)) / floor - floor_offset;
}

std::string TRow::Holds() const {
  // Rows without a floor name hold the goal to the service figure itself.
  const double r = floor_name.empty() ? service : Ratio();
  if (goal == TGoal::None || std::isnan(r)) return "";
  return (goal == TGoal::AtMost ? r <= goal_value : r >= goal_value) ? "yes" : "NO";
}

TRow& TTable::Add(const std::string& name, const std::string& unit) {
  rows_.push_back({});
  rows_.back().name = name;
  rows_.back().unit = unit;
  return rows_.back();
}

void TTable::Print(const std::string& heading) const {
  std::printf("\n%s\n", heading.c_str());
  std::printf("%-56s %10s %10s %10s  %-22s %8s  %-16s %-5s %s\n", "measure", "service", "required", "floor", "floor is",
              "ratio", "goal", "holds", "unit");
  std::printf("%s\n", std::string(160, '-').c_str());
  for (const TRow& r : rows_)
    std::printf("%-56s %10s %10s %10s  %-22s %8s  %-16s %-5s %s\n", r.name.c_str(), Cell(r.service).c_str(),
                Cell(r.required).c_str(), Cell(r.floor).c_str(), r.floor_name.c_str(), Cell(r.Ratio()).c_str(),
                r.goal_text.c_str(), r.Holds().c_str(), r.unit.c_str());
}

std::string TTable::Json(const std::string& header_members) const {
  std::string rows;
  for (const TRow& r : rows_) {
    TJsonWriter w;
    w.Add("name", r.name).Add("unit", r.unit);
    if (!std::isnan(r.service)) w.AddFloat("service", r.service);
    if (!std::isnan(r.required)) w.AddFloat("required_cost", r.required);
    if (!std::isnan(r.floor)) w.AddFloat("floor", r.floor).Add("floor_is", r.floor_name);
    if (!std::isnan(r.Ratio())) w.AddFloat("ratio", r.Ratio());
    // goal_holds is true only for "yes"; a missing figure makes it false.
    if (r.goal != TGoal::None) w.Add("goal", r.goal_text).Add("goal_holds", r.Holds() == "yes");
    rows += (rows.empty() ? "" : ",") + w.ToString();
  }
  // The comma after the header members is added only when there are header members.
  return "{" + header_members + (header_members.empty() ? "" : ",") + "\"results\":[" + rows + "]}";
}

}  // namespace lumora::bench
