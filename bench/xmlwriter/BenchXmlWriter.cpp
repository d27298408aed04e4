// Writes two replies of appserver as text, as the server does before it sends them, with
// XmlNode::Xml and with pugixml's printer in other ways, in alternating rounds:
//   compare_files  CLIENTUPDATE with 20,000 FILE elements (action, NAME, CRC, SIZE)
//   get_file       CLIENTUPDATE with part_size, finished, time and one FILE holding the
//                  base64 text of a 100,000-byte chunk
// The sides, each checked once to give the same bytes:
//   xml_node          XmlNode::Xml: xml_node::print with format_raw into a pugi::xml_writer
//                     appending to a std::string, not reserved
//   pugi_reserved     xml_node::print with format_raw into a pugi::xml_writer appending to a
//                     std::string reserved to the text's size
//   pugi_save         xml_document::save with format_raw into the same writer, not reserved
//   pugi_ostream      xml_node::print into a std::ostringstream
// Prints one line per document and side:
//
//   <document> <side> <microseconds per document>
//
//   bench_xmlwriter ROUNDS REPEATS
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <pugixml.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/XmlNode.h"

namespace {

class StringWriter : public pugi::xml_writer {
 public:
  explicit StringWriter(std::string& text) : FText(text) {}
  void write(const void* data, size_t size) override {
    FText.append(static_cast<const char*>(data), size);
  }

 private:
  std::string& FText;
};

pugi::xml_node NewReply(pugi::xml_document& doc) {
  pugi::xml_node declaration = doc.append_child(pugi::node_declaration);
  declaration.append_attribute("version").set_value("1.0");
  return doc.append_child("CLIENTUPDATE");
}

void BuildCompareFiles(pugi::xml_document& doc) {
  pugi::xml_node root = NewReply(doc);
  std::mt19937 random(20000);
  for (int i = 0; i < 20000; ++i) {
    pugi::xml_node file = root.append_child("FILE");
    file.append_attribute("action").set_value(i % 50 == 0 ? "delete" : "copy");
    std::string name = "Модули\\Отчёты\\report_" + std::to_string(i) + (i % 7 ? ".dll" : ".bpl");
    file.append_attribute("NAME").set_value(name.c_str());
    file.append_attribute("CRC").set_value(static_cast<unsigned int>(random()));
    file.append_attribute("SIZE").set_value(static_cast<long long>(random() % 5000000));
  }
}

void BuildGetFile(pugi::xml_document& doc) {
  pugi::xml_node root = NewReply(doc);
  std::string chunk(100000, '\0');
  std::mt19937 random(100000);
  for (char& c : chunk) c = static_cast<char>(random());
  std::string text(4 * ((chunk.size() + 2) / 3), '\0');
  text.resize(static_cast<size_t>(EVP_EncodeBlock(
      reinterpret_cast<unsigned char*>(text.data()),
      reinterpret_cast<const unsigned char*>(chunk.data()), static_cast<int>(chunk.size()))));
  root.append_attribute("part_size").set_value(100000);
  root.append_attribute("finished").set_value("false");
  root.append_attribute("time").set_value("2026-12-15T17:08:52.000+03:00");
  root.append_child("FILE").append_child(pugi::node_pcdata).set_value(text.c_str());
}

double Seconds(const std::function<void()>& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_xmlwriter ROUNDS REPEATS\n");
    return 2;
  }
  const int rounds = std::atoi(argv[1]);
  const int repeats = std::atoi(argv[2]);
  struct Document {
    const char* name;
    std::function<void(pugi::xml_document&)> build;
  } documents[] = {{"compare_files", BuildCompareFiles}, {"get_file", BuildGetFile}};
  size_t checksum = 0;
  for (const Document& document : documents) {
    pugi::xml_document doc;
    document.build(doc);
    std::shared_ptr<pugi::xml_document> shared(&doc, [](pugi::xml_document*) {});
    const XmlNode node(shared, doc);
    const std::string expected = node.Xml();
    const std::vector<std::pair<const char*, std::function<std::string()>>> sides = {
        {"xml_node", [&] { return node.Xml(); }},
        {"pugi_reserved",
         [&] {
           std::string text;
           text.reserve(expected.size());
           StringWriter writer(text);
           doc.print(writer, "", pugi::format_raw, pugi::encoding_utf8);
           return text;
         }},
        {"pugi_save",
         [&] {
           std::string text;
           StringWriter writer(text);
           doc.save(writer, "", pugi::format_raw, pugi::encoding_utf8);
           return text;
         }},
        {"pugi_ostream",
         [&] {
           std::ostringstream stream;
           doc.print(stream, "", pugi::format_raw, pugi::encoding_utf8);
           return stream.str();
         }},
    };
    for (const auto& [side, write] : sides) {
      if (write() != expected) {
        std::fprintf(stderr, "bench_xmlwriter: %s wrote %s otherwise\n", side, document.name);
        return 1;
      }
    }
    std::vector<double> seconds(sides.size());
    for (int round = 0; round < rounds; ++round) {
      for (size_t s = 0; s < sides.size(); ++s) {
        seconds[s] += Seconds([&] {
          for (int i = 0; i < repeats; ++i) checksum += sides[s].second().size();
        });
      }
    }
    for (size_t s = 0; s < sides.size(); ++s) {
      std::printf("%s %s %.1f\n", document.name, sides[s].first,
                  seconds[s] / rounds / repeats * 1e6);
    }
    std::fprintf(stderr, "%s: %zu bytes\n", document.name, expected.size());
  }
  std::fprintf(stderr, "checksum %zu\n", checksum);
  return 0;
}
