// The figures of one bench run: the parts merged into one JSON document, and the table.
#pragma once

#include <json/json.h>

#include <string>

// Prints the table of results (as merged from the parts) to standard output.
void PrintTable(const Json::Value& results);
