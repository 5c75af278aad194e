// A CSV file read back as rows of fields (no quoting: the program writes none).
#pragma once

#include <QFile>
#include <QString>

#include <sstream>
#include <string>
#include <vector>

inline std::vector<std::vector<std::string>> ReadCsvRows(const QString& path)
{
    std::vector<std::vector<std::string>> rows;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return rows;
    std::stringstream in(f.readAll().toStdString());
    for (std::string line; std::getline(in, line);) {
        rows.emplace_back();
        std::stringstream fields(line);
        for (std::string v; std::getline(fields, v, ',');)
            rows.back().push_back(v);
    }
    return rows;
}
