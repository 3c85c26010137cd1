// Parsing the reports that the test programs write on standard output.
#include "report.hpp"

#include <algorithm>
#include <sstream>

#include "run_directory_name.hpp"

// Splits the text into lines, with or without a carriage return before the newline, and cuts each
// at its first equals sign; reported_arguments looks up the resulting map to rebuild an argument
// vector.
std::map<std::string, std::string> report_of(const std::string &out)
{
    std::map<std::string, std::string> report;
    std::size_t at = 0;
    while (at < out.size()) {
        std::size_t end = out.find('\n', at);
        std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? out.size() : end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::size_t eq = line.find('=');
        // A line without an equals sign is skipped; a=b=c gives key a and value b=c.
        if (eq != std::string::npos && !report.count(line.substr(0, eq)))
            report[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return report;
}

std::vector<std::string> reported_arguments(const std::string &out)
{
    std::map<std::string, std::string> report = report_of(out);
    std::vector<std::string> arguments(report.count("argc") ? std::stoul(report["argc"]) : 0);
    for (std::size_t i = 0; i < arguments.size(); i++)
        arguments[i] = report["argv[" + std::to_string(i) + "]"];
    return arguments;
}

std::string system_error_line(const std::string &text, const std::string &code)
{
    return regex_escaped(text) + R"( \(\[Error )" + code + R"(\] [^\r\n]*[^\s)]\)\r\n)";
}
