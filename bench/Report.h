// The figures of one bench run: the parts merged into one JSON document, and the table.
#pragma once

#include <json/json.h>

#include <string>

// Prints the table of results (as merged from the parts) to standard output.
void PrintTable(const Json::Value& results);

// The same rows as a markdown table, after a line naming the commit and the machine: what
// tools/bench.sh puts into docs/COSTS.md.
std::string MarkdownTable(const Json::Value& results);
