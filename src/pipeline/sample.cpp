// The applied-transform list as compact JSON text.
#include "sample.h"

#include "../json/writer.h"

namespace vorns_core::pipeline {

// Only appends, so text already in out is kept. An empty list gives [], and the comma is written
// before each record except the first.
void write_applied_json(const std::vector<Applied>& applied, std::string& out) {
    out += '[';
    for (std::size_t i = 0; i < applied.size(); ++i) {
        if (i) out += ',';
        out += "{\"name\":";
        json::append_string(out, applied[i].name);
        out += ",\"params\":";
        json::write_value(applied[i].params, out);
        out += '}';
    }
    out += ']';
}

}  // namespace vorns_core::pipeline
