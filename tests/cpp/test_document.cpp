// The pipeline document: its keys, forms and defaults, the messages of the
// reader with their lines and columns, the box and keypoint parameters, the
// single-transform reader, round trips of whole documents, and a randomized
// check that damaged documents are refused with a positioned message.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "json/reader.h"
#include "pipeline/spec.h"
#include "targets.h"
#include "transforms/records.h"

using namespace vorns_core;
using pipeline::PipelineSpec;
using transforms::Transform;

namespace {

// The text is later compared character for character, so key order, number form (1.0, not 1) and
// the keys filled in by default all count as results here.
std::string written(const PipelineSpec& spec) {
    std::string out;
    spec.write_json(out);
    return out;
}

// The document written back, or "ERR " and the error's display.
std::string round(std::string_view text) {
    auto spec = PipelineSpec::read_json(text);
    // display() is the message followed by " at line L column C" when the error has a position.
    // The fault tables below compare this whole string, so a right message at a wrong column still
    // fails.
    if (!spec.ok()) return "ERR " + spec.error().display();
    return written(*spec);
}

// The counterpart of round for a transform read outside a document. Its errors may lack a
// position, and display() then gives the message alone, as in "ERR missing field `height`".
std::string single(std::string_view text) {
    auto t = Transform::from_json(text);
    if (!t.ok()) return "ERR " + t.error().display();
    std::string out;
    t->write_json(out);
    return out;
}

// What a document with an empty transform list and no other settings is written as. The writer
// spells out p and both null parameter records, so the object form, the array form and differently
// spaced inputs all end in this one string.
constexpr const char* kEmpty = R"({"transforms":[],"p":1.0,"bbox_params":null,"keypoint_params":null})";

// A document with one transform of every kind and both parameter records.
const std::string kAllKinds =
    R"({"transforms":[)"
    R"({"type":"Compose","transforms":[{"type":"HorizontalFlip"}]},)"
    R"({"type":"OneOf","transforms":[{"type":"VerticalFlip"},{"type":"Transpose"}],"p":0.9},)"
    R"({"type":"SomeOf","transforms":[{"type":"RandomRotate90"}],"n":1,"replace":true},)"
    R"({"type":"Sequential","transforms":[]},)"
    R"({"type":"HorizontalFlip","p":0.1},{"type":"VerticalFlip"},{"type":"Transpose"},)"
    R"({"type":"RandomRotate90"},)"
    R"({"type":"RandomCrop","height":64,"width":32,"fill":[1,2,3],"border_mode":"reflect_101"},)"
    R"({"type":"CenterCrop","height":8,"width":8,"pad_if_needed":true},)"
    R"({"type":"RandomResizedCrop","height":224,"width":224,"scale":[0.5,1]},)"
    R"({"type":"Resize","height":100,"width":50,"interpolation":"area"},)"
    R"({"type":"LongestMaxSize","max_size":512},)"
    R"({"type":"SmallestMaxSize","max_size":[256,320]},)"
    R"({"type":"PadIfNeeded","min_height":512,"pad_width_divisor":32},)"
    R"({"type":"Rotate","limit":[-30,30],"rotate_method":"ellipse"},)"
    R"({"type":"Affine","scale_x":[0.9,1.1],"translate_px":true,"translate_x":[-3,3]},)"
    R"({"type":"ShiftScaleRotate","scale_limit":[0.8,1.25]},)"
    R"({"type":"Perspective","keep_size":false},)"
    R"({"type":"ElasticTransform","alpha":34,"sigma":4},)"
    R"({"type":"ColorJitter","hue":[-0.1,0.1]},)"
    R"({"type":"RandomBrightnessContrast","ensure_safe_range":true},)"
    R"({"type":"HueSaturationValue"},{"type":"RandomGamma","gamma_limit":[90,110]},)"
    R"({"type":"CLAHE","tile_grid_size":[4,6]},{"type":"GaussNoise","per_channel":false},)"
    R"({"type":"ToGray","num_output_channels":1,"method":"max"},)"
    R"({"type":"CoarseDropout","fill":"random","fill_mask":0},)"
    R"({"type":"Normalize","mean":[0.5],"std":[0.5]},)"
    R"({"type":"GaussianBlur","blur_limit":[3,7]}],)"
    R"("p":0.75,"bbox_params":{"format":"coco","min_area":4,"clip":false,"max_accept_ratio":3},)"
    R"("keypoint_params":["xysa",false,false,true]})";

// n compositions nested in each other; the innermost holds a flip whose
// unknown key "x" holds an array.
std::string nested_compositions(int n) {
    // Each composition opens an object and a list, and each "]}" closes one such pair; the last
    // "]}" closes the document. For n = 1 this gives
    // {"transforms":[{"type":"Compose","transforms":[{"type":"HorizontalFlip","x":[1]}]}]}. The
    // text has no line break, so an error column can be compared with an index into it.
    std::string doc = R"({"transforms":[)";
    for (int i = 0; i < n; ++i) doc += R"({"type":"Compose","transforms":[)";
    doc += R"({"type":"HorizontalFlip","x":[1]})";
    for (int i = 0; i < n; ++i) doc += "]}";
    return doc + "]}";
}

}  // namespace

// Different spellings of one document must end in the same written text. In the array form the
// values stand in the order transforms, p, bbox_params, keypoint_params, and those left off the
// end take their defaults: [[],0.5] sets p to 0.5 and leaves both parameter records null.
TEST(Document, FormsAndDefaults) {
    struct {
        std::string given;
        std::string want;
    } cases[] = {
        {R"({"transforms":[]})", kEmpty},
        {"[[]]", kEmpty},
        {"[[],0.5]", R"({"transforms":[],"p":0.5,"bbox_params":null,"keypoint_params":null})"},
        {"[[],1,null]", kEmpty},
        {R"({"transforms":[],"p":1})", kEmpty},
        {R"({"p":0.25,"transforms":[]})",
         R"({"transforms":[],"p":0.25,"bbox_params":null,"keypoint_params":null})"},
        {R"({"transforms":[],"p":2.0})",
         R"({"transforms":[],"p":2.0,"bbox_params":null,"keypoint_params":null})"},
        {R"({"transforms":[],"extra":{"a":[1,2,{"b":null}]},"extra":1e999})", kEmpty},
        {R"({"\u0074ransforms":[]})", kEmpty},
        {"{\"transforms\":[]}  \n\t\r\n ", kEmpty},
        {" \n{ \"transforms\" : [ ] , \"bbox_params\" : null }", kEmpty},
        {R"({"transforms":[{"type":"HorizontalFlip"}]})",
         R"({"transforms":[{"type":"HorizontalFlip","p":0.5}],"p":1.0,"bbox_params":null,"keypoint_params":null})"},
    };
    for (const auto& c : cases) EXPECT_EQ(round(c.given), c.want) << c.given;
}

// Lines count from 1, and the column is the number of characters taken on the current line, so an
// empty text fails at column 0. A value of the wrong type is reported one past its last character,
// or at its end if the text stops there: in {"p":"x"} the string ends at column 8 and the error
// stands at 9, while a lone 7 gives column 1. An object where a list is expected is reported at
// its opening brace, which has not been consumed yet.
TEST(Document, FaultsWithPositions) {
    struct {
        std::string given;
        // Holds the message without the "ERR " that round puts in front; the loop adds it. The
        // table in SingleTransformText differs, since it mixes results and errors and so spells
        // the prefix out.
        std::string want;
    } cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"[]", "invalid length 0, expected struct PipelineSpec with 4 elements at line 1 column 2"},
        {"[[],1.0,null,null,0]", "trailing characters at line 1 column 19"},
        {"[[],]", "trailing comma at line 1 column 5"},
        {"7", "invalid type: integer `7`, expected struct PipelineSpec at line 1 column 1"},
        {R"("doc")", "invalid type: string \"doc\", expected struct PipelineSpec at line 1 column 5"},
        {"nope", "expected ident at line 1 column 2"},
        {"}", "expected value at line 1 column 1"},
        {R"({"p":0.5})", "missing field `transforms` at line 1 column 9"},
        {R"({"p":0.5} )", "missing field `transforms` at line 1 column 10"},
        // A bad value comes before a missing key.
        {R"({"p":"x"})", "invalid type: string \"x\", expected f64 at line 1 column 9"},
        {R"({"Transforms":[]})", "missing field `transforms` at line 1 column 17"},
        {R"({"transforms":[],"transforms":[]})", "duplicate field `transforms` at line 1 column 30"},
        {R"({"transforms":[],"bbox_params":null,"bbox_params":null})",
         "duplicate field `bbox_params` at line 1 column 50"},
        {R"({"transforms":[],"p":1,"p":2})", "duplicate field `p` at line 1 column 27"},
        {R"({"transforms":[],"extra":[1,]})", "expected value at line 1 column 29"},
        {R"({"transforms":{}})", "invalid type: map, expected a sequence at line 1 column 15"},
        {R"({"transforms":"x"})",
         "invalid type: string \"x\", expected a sequence at line 1 column 18"},
        {R"({"transforms":[],"p":"1"})", "invalid type: string \"1\", expected f64 at line 1 column 25"},
        {R"({"transforms":[],"p":null})", "invalid type: null, expected f64 at line 1 column 26"},
        {R"({"transforms":[]} x)", "trailing characters at line 1 column 19"},
        {"{\"transforms\":[]}\n\n  }", "trailing characters at line 3 column 3"},
        // Record errors take the position where the list was left.
        {R"({"transforms":[{"type":"Resize"}]})", "missing field `height` at line 1 column 34"},
        {R"({"transforms":[{"type":"Resize"},{"type":"HorizontalFlip"}]})",
         "missing field `height` at line 1 column 34"},
        {"{\"transforms\":[{\"type\":\"Resize\"}\n, {\"type\":\"HorizontalFlip\"}]}",
         "missing field `height` at line 2 column 3"},
        {R"([[{"type":"Resize","height":1}]])", "missing field `width` at line 1 column 32"},
        {R"([[{"type":"Compose","transforms":[{"type":"X"}]}]])",
         "unknown variant `X`, expected one of `Compose`, `OneOf`, `SomeOf`, `Sequential`, "
         "`HorizontalFlip`, `VerticalFlip`, `Transpose`, `RandomRotate90`, `RandomCrop`, "
         "`CenterCrop`, `RandomResizedCrop`, `Resize`, `LongestMaxSize`, `SmallestMaxSize`, "
         "`PadIfNeeded`, `Rotate`, `Affine`, `ShiftScaleRotate`, `Perspective`, "
         "`ElasticTransform`, `ColorJitter`, `RandomBrightnessContrast`, `HueSaturationValue`, "
         "`RandomGamma`, `CLAHE`, `GaussNoise`, `ToGray`, `CoarseDropout`, `Normalize`, "
         "`GaussianBlur` at line 1 column 50"},
        // Tag errors are positioned where they arise.
        {R"({"transforms":[{"type":11}]})",
         "invalid type: integer `11`, expected variant identifier at line 1 column 26"},
        {R"({"transforms":["HorizontalFlip"]})",
         "invalid type: string \"HorizontalFlip\", expected internally tagged enum Transform at line "
         "1 column 32"},
        {R"({"transforms":[{}]})", "missing field `type` at line 1 column 18"},
        {R"({"transforms":[[]]})", "missing field `type` at line 1 column 18"},
        {R"({"transforms":[{"type":"HorizontalFlip","type":"VerticalFlip"}]})",
         "duplicate field `type` at line 1 column 47"},
        // A syntax error after the tag comes before the record's faults.
        {R"({"transforms":[{"type":"Resize","x":[1,]}]})", "trailing comma at line 1 column 40"},
        // The next element's first character, or just past the bracket, also
        // across whitespace; the record's fault comes before later ones.
        {R"({"transforms":[{"type":"Resize"}   ,   {"type":"HorizontalFlip"}]})",
         "missing field `height` at line 1 column 40"},
        {R"({"transforms":[{"type":"Resize"}]   })", "missing field `height` at line 1 column 34"},
        {R"({"transforms":[{"type":"Resize"}],"p":"x"})", "missing field `height` at line 1 column 34"},
        {R"({"transforms":[{"type":"Resize"},]})", "missing field `height` at line 1 column 34"},
        {"[[],1,2]", "invalid type: integer `2`, expected struct BboxParams at line 1 column 8"},
    };
    // A duplicate key is reported at the colon after its second occurrence: in
    // {"transforms":[],"transforms":[]} the second key fills columns 18 to 29 and the error is at
    // 30. A missing key is noticed only after the closing brace and any whitespace behind it, so
    // one trailing space moves the error for {"p":0.5} from column 9 to 10.
    for (const auto& c : cases) EXPECT_EQ(round(c.given), "ERR " + c.want) << c.given;
}

// The same slip gets different words depending on which part of the reader meets it. A comma
// before the closing brace of the document is a "trailing comma", but inside the skipped value of
// an unknown key, as in "x":{"a":1,}, it is "key must be a string". Merging the two paths would
// change these messages.
TEST(Document, SyntaxMessagesAtTheirPositions) {
    struct {
        std::string given;
        std::string want;
    } cases[] = {
        {R"({"transforms":[)", "EOF while parsing a list at line 1 column 15"},
        {R"({"transforms":[],"x":[1)", "EOF while parsing a list at line 1 column 23"},
        {R"({"transforms":[])", "EOF while parsing an object at line 1 column 16"},
        {R"({"transf)", "EOF while parsing a string at line 1 column 8"},
        {R"({"transforms" []})", "expected `:` at line 1 column 15"},
        {R"({"transforms":[],"x":[1 2]})", "expected `,` or `]` at line 1 column 25"},
        {R"({"transforms":[{"type":"HorizontalFlip","x":[1 2]}]})",
         "expected `,` or `]` at line 1 column 48"},
        {R"({"transforms":[] "p":1})", "expected `,` or `}` at line 1 column 18"},
        {R"({"transforms":[],"p":nul})", "expected ident at line 1 column 25"},
        {R"({"transforms":[],"x":tru})", "expected ident at line 1 column 25"},
        {R"({"transforms":[],"p":})", "expected value at line 1 column 22"},
        {R"({"transforms":[],1:2})", "key must be a string at line 1 column 18"},
        {R"({"transforms":[],})", "trailing comma at line 1 column 18"},
        {R"({"transforms":[],"x":{"a":1,}})", "key must be a string at line 1 column 29"},
        {R"({"transforms":[],"p":01})", "invalid number at line 1 column 23"},
        {R"({"transforms":[],"p":1.x})", "invalid number at line 1 column 24"},
        {R"({"transforms":[],"p":1e})", "invalid number at line 1 column 24"},
        {R"({"transforms":[],"p":-})", "invalid number at line 1 column 23"},
        {R"({"transforms":[],"p":1e400})", "number out of range at line 1 column 26"},
        {R"({"transforms":[],"p":-1e400})", "number out of range at line 1 column 27"},
        {R"({"transforms":[],"p":NaN})", "expected value at line 1 column 22"},
        {R"({"transforms":[],"p":Infinity})", "expected value at line 1 column 22"},
        {R"({"transforms":[],"p":-Infinity})", "invalid number at line 1 column 23"},
        {R"({"transforms":[],"\x":1})", "invalid escape at line 1 column 20"},
        {R"({"transforms":[],"\u12G4":1})", "invalid escape at line 1 column 23"},
        {"{\"transforms\":[],\"p\":\"\\u12\"}", "invalid escape at line 1 column 27"},
        {"{\"transforms\":[],\"x\":\"\\u12", "EOF while parsing a string at line 1 column 26"},
        {R"({"transforms":[],"\uDC00":1})", "lone leading surrogate in hex escape at line 1 column 24"},
        {R"({"transforms":[],"\uD800\u0041":1})",
         "lone leading surrogate in hex escape at line 1 column 30"},
        {R"({"transforms":[],"\uD800x":1})", "unexpected end of hex escape at line 1 column 25"},
        {R"({"transforms":[],"\uD800\n":1})", "unexpected end of hex escape at line 1 column 26"},
        {"{\"transforms\":[],\"a\xff\":1}", "invalid unicode code point at line 1 column 21"},
        {"{\"transforms\":[],\"a\tb\":1}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 20"},
        {"{\"transforms\":[],\"a\nb\":1}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
    };
    for (const auto& c : cases) EXPECT_EQ(round(c.given), "ERR " + c.want) << c.given;
}

// Every open object or list counts as one level. The document and its list take levels 1 and 2,
// and each composition adds two, so n compositions put the flip object at 2n + 3 and its array at
// 2n + 4.
TEST(Document, NestingLimit) {
    // 61 compositions put the innermost flip at depth 62: its object at level
    // 125 and its array at 126.
    auto ok = PipelineSpec::read_json(nested_compositions(61));
    // The streamed part of a gtest assertion is evaluated only on failure, so error() is not
    // called on a result that holds a document.
    ASSERT_TRUE(ok.ok()) << ok.error().display();
    // One composition more puts the flip object at level 127 and its array at 128. Since the error
    // must point at the array's bracket, 127 levels are accepted and the 128th is refused; testing
    // only 61 and 62 compositions is enough to pin the limit.
    auto deep = PipelineSpec::read_json(nested_compositions(62));
    ASSERT_FALSE(deep.ok());
    // Compares the bare message; the position is checked apart from it because its column is
    // computed below and not written out as a constant.
    EXPECT_EQ(deep.error().message, "recursion limit exceeded");
    ASSERT_TRUE(deep.error().position.has_value());
    // The failing '[' is the first one after the last "x":.
    const std::string text = nested_compositions(62);
    // find gives the zero-based index of the quote before x, and the bracket is the fifth
    // character of the pattern, at index + 4. Columns count from 1, which makes it index + 5.
    EXPECT_EQ(deep.error().position->column, text.find("\"x\":[") + 5);

    // The value of an unknown document key is skipped without counting.
    const std::string skipped =
        R"({"transforms":[],"extra":)" + std::string(5000, '[') + std::string(5000, ']') + "}";
    // Had the skipped value counted towards the limit, this would fail after little more than a
    // hundred of the 5000 brackets. Compare the array under "x" above: an unknown key inside a
    // transform does count.
    EXPECT_EQ(round(skipped), kEmpty);
}

TEST(Document, BoxAndKeypointParameters) {
    // The fixed text in front of params is 17 characters long, so params begin at column 18.
    auto doc = [](std::string params) { return R"({"transforms":[],)" + params + "}"; };
    // Builds the full expected text around the two parameter records; the side a case does not set
    // is passed as "null".
    auto with = [](std::string bbox, std::string kp) {
        return R"({"transforms":[],"p":1.0,"bbox_params":)" + bbox + R"(,"keypoint_params":)" + kp +
               "}";
    };
    const std::string coco_defaults =
        R"({"format":"coco","min_area":0.0,"min_visibility":0.0,"min_width":0.0,"min_height":0.0,"clip":true,"max_accept_ratio":null})";
    const std::string xy_defaults =
        R"({"format":"xy","remove_invisible":true,"angle_in_degrees":true,"pixel_index_coords":false})";
    struct {
        std::string given;
        std::string want;
    } cases[] = {
        {doc(R"("bbox_params":{"format":"coco"})"), with(coco_defaults, "null")},
        {doc(R"("bbox_params":["coco"])"), with(coco_defaults, "null")},
        {doc(R"("bbox_params":{"format":{"coco":null}})"), with(coco_defaults, "null")},
        {doc(R"("bbox_params":{"format":"coco","max_accept_ratio":null,"other":[1,{}]})"),
         with(coco_defaults, "null")},
        {doc(R"("bbox_params":["yolo",1,0.5,2,3,false,1.5])"),
         with(R"({"format":"yolo","min_area":1.0,"min_visibility":0.5,"min_width":2.0,"min_height":3.0,"clip":false,"max_accept_ratio":1.5})",
              "null")},
        {doc(R"("bbox_params":{"max_accept_ratio":0,"format":"quenfels","min_area":-0.0})"),
         with(R"({"format":"quenfels","min_area":-0.0,"min_visibility":0.0,"min_width":0.0,"min_height":0.0,"clip":true,"max_accept_ratio":0.0})",
              "null")},
        {doc(R"("bbox_params":{"format":"pascal_voc"})"),
         with(R"({"format":"pascal_voc","min_area":0.0,"min_visibility":0.0,"min_width":0.0,"min_height":0.0,"clip":true,"max_accept_ratio":null})",
              "null")},
        {doc(R"("keypoint_params":{"format":"xy"})"), with("null", xy_defaults)},
        {doc(R"("keypoint_params":["yx",false])"),
         with("null",
              R"({"format":"yx","remove_invisible":false,"angle_in_degrees":true,"pixel_index_coords":false})")},
        {doc(R"("keypoint_params":{"pixel_index_coords":true,"format":"xyas"})"),
         with("null",
              R"({"format":"xyas","remove_invisible":true,"angle_in_degrees":true,"pixel_index_coords":true})")},
    };
    // Both records read from an object with keys in any order or from an array in field order,
    // where a short array leaves the rest at their defaults. The format may also be given as
    // {"coco":null}. A max_accept_ratio of 0 has to stay apart from null, and -0.0 has to keep its
    // sign when written.
    for (const auto& c : cases) EXPECT_EQ(round(c.given), c.want) << c.given;

    // Every format word reads and writes as itself.
    for (const char* w : {"pascal_voc", "coco", "yolo", "quenfels"}) {
        const std::string q = std::string("\"") + w + "\"";
        // A refused word fails here too: round then returns an "ERR " text, which does not contain
        // the pair "format":"word".
        EXPECT_NE(round(doc(R"("bbox_params":{"format":)" + q + "}")).find("\"format\":" + q),
                  std::string::npos);
    }
    for (const char* w : {"xy", "yx", "xya", "xys", "xyas", "xysa"}) {
        // The closing quote belongs to the pattern. Without it, looking for xy would also succeed
        // on xya, xys, xyas and xysa.
        const std::string q = std::string("\"") + w + "\"";
        EXPECT_NE(round(doc(R"("keypoint_params":[)" + q + "]")).find("\"format\":" + q),
                  std::string::npos);
    }
    // A round trip compares words with words only, so it would still pass if two words were
    // swapped in both the reader and the writer. This check and the two format-word checks below
    // tie words to their enum values.
    auto spec = PipelineSpec::read_json(doc(R"("keypoint_params":["xysa"])"));
    ASSERT_TRUE(spec.ok());
    EXPECT_EQ(spec->keypoint_params->format, targets::KeypointFormat::Xysa);
    EXPECT_EQ(targets::bbox_format_word(targets::BboxFormat::Quenfels), "quenfels");
    EXPECT_EQ(targets::keypoint_format_word(targets::KeypointFormat::Xys), "xys");
}

// Columns follow from the 17 characters doc puts in front: for "bbox_params":1 the key and colon
// end at column 31, the 1 stands at 32, and the type error is reported one past it, at 33.
TEST(Document, BoxAndKeypointParameterFaults) {
    auto doc = [](std::string params) { return R"({"transforms":[],)" + params + "}"; };
    struct {
        std::string given;
        std::string want;
    } cases[] = {
        {doc(R"("bbox_params":{"format":"voc"})"),
         "unknown variant `voc`, expected one of `pascal_voc`, `coco`, `yolo`, `quenfels` at line "
         "1 column 47"},
        {doc(R"("bbox_params":{"format":"Coco"})"),
         "unknown variant `Coco`, expected one of `pascal_voc`, `coco`, `yolo`, `quenfels` at line "
         "1 column 48"},
        {doc(R"("keypoint_params":{"format":"XY"})"),
         "unknown variant `XY`, expected one of `xy`, `yx`, `xya`, `xys`, `xyas`, `xysa` at line "
         "1 column 50"},
        {doc(R"("bbox_params":{"format":1})"), "expected value at line 1 column 42"},
        {doc(R"("bbox_params":{"format":null})"), "expected value at line 1 column 42"},
        {doc(R"("bbox_params":{"format":["coco"]})"), "expected value at line 1 column 42"},
        {doc(R"("bbox_params":{"format":{"coco":1}})"),
         "invalid type: integer `1`, expected unit at line 1 column 51"},
        {doc(R"("bbox_params":{"format":{"coco":null,"yolo":null}})"),
         "expected value at line 1 column 54"},
        {doc(R"("bbox_params":{"min_area":1})"), "missing field `format` at line 1 column 46"},
        {doc(R"("bbox_params":{"min_area":1,"min_area":2})"),
         "duplicate field `min_area` at line 1 column 56"},
        {doc(R"("bbox_params":[])"),
         "invalid length 0, expected struct BboxParams with 7 elements at line 1 column 34"},
        {doc(R"("keypoint_params":[])"),
         "invalid length 0, expected struct KeypointParams with 4 elements at line 1 column 38"},
        {doc(R"("bbox_params":["coco",0,0,0,0,true,null,1])"),
         "trailing characters at line 1 column 58"},
        {doc(R"("keypoint_params":["xy",true,true,true,true])"),
         "trailing characters at line 1 column 57"},
        {doc(R"("bbox_params":1)"),
         "invalid type: integer `1`, expected struct BboxParams at line 1 column 33"},
        {doc(R"("bbox_params":{"format":"coco","min_area":"x"})"),
         "invalid type: string \"x\", expected f64 at line 1 column 63"},
        {doc(R"("bbox_params":{"format":"coco","clip":1})"),
         "invalid type: integer `1`, expected a boolean at line 1 column 57"},
        {doc(R"("bbox_params":{"format":"coco","max_accept_ratio":null,"max_accept_ratio":2})"),
         "duplicate field `max_accept_ratio` at line 1 column 91"},
        {doc(R"("keypoint_params":{"format":"xy","remove_invisible":"yes"})"),
         "invalid type: string \"yes\", expected a boolean at line 1 column 75"},
    };
    // An empty array is refused while ["coco"] is accepted, because format has no default and all
    // the other fields do. An array with too many values fails at the first extra one: in the
    // eight-value bbox_params case that is the final 1 at column 58. A format given as an object
    // may hold one entry, so a second fails at the comma, column 54.
    for (const auto& c : cases) EXPECT_EQ(round(c.given), "ERR " + c.want) << c.given;
}

// Reads one transform as a whole text. In the array form the first element is the type and the
// rest are its fields in order: ["Resize",100,200] sets height and width and leaves interpolation,
// mask_interpolation and p to their defaults.
TEST(Document, SingleTransformText) {
    struct {
        std::string given;
        std::string want;
    } cases[] = {
        {R"({"type":"HorizontalFlip"})", R"({"type":"HorizontalFlip","p":0.5})"},
        {"{\"type\":\"HorizontalFlip\"} \n\t", R"({"type":"HorizontalFlip","p":0.5})"},
        {R"(["Resize",100,200])",
         R"({"type":"Resize","height":100,"width":200,"interpolation":"linear","mask_interpolation":"nearest","p":1.0})"},
        {R"({"type":"HorizontalFlip"} x)", "ERR trailing characters at line 1 column 27"},
        {R"({"type":"HorizontalFlip","type":"VerticalFlip"})",
         "ERR duplicate field `type` at line 1 column 32"},
        {"{}", "ERR missing field `type` at line 1 column 2"},
        {"[]", "ERR missing field `type` at line 1 column 2"},
        {R"({"Type":"Resize"})", "ERR missing field `type` at line 1 column 17"},
        {R"({"type":11})", "ERR invalid type: integer `11`, expected variant identifier at line 1 column 11"},
        {R"("HorizontalFlip")",
         "ERR invalid type: string \"HorizontalFlip\", expected internally tagged enum Transform at "
         "line 1 column 16"},
        {"null", "ERR invalid type: null, expected internally tagged enum Transform at line 1 column 4"},
        {"", "ERR EOF while parsing a value at line 1 column 0"},
        {R"({"transforms":[]})", "ERR missing field `type` at line 1 column 17"},
        // Record errors and anything nested in a composition carry no position.
        {R"({"type":"Resize"})", "ERR missing field `height`"},
        {R"({"type":"Resize"} x)", "ERR missing field `height`"},
        {R"({"type":"Compose","transforms":[{"type":30}]})",
         "ERR invalid value: integer `30`, expected variant index 0 <= i < 30"},
    };
    // The order of the checks shows in two inputs that both end in a stray x. The complete flip
    // gets as far as the trailing characters, at column 27, but the Resize without height fails on
    // its record first. A tag of 11 at the top level is refused for being an integer, while 30
    // inside a composition is judged as an index into the 30 kinds, whose last is 29.
    for (const auto& c : cases) EXPECT_EQ(single(c.given), c.want) << c.given;

    // Unknown names and syntax errors after the tag: the name is judged first.
    const std::string flip = single(R"({"type":"Flip","p":})");
    // rfind with start 0 can match only at index 0, so this tests for a prefix. The full list of
    // names is left to the table in FaultsWithPositions.
    EXPECT_EQ(flip.rfind("ERR unknown variant `Flip`, expected one of `Compose`, ", 0), 0u) << flip;
    EXPECT_NE(flip.find("`GaussianBlur` at line 1 column 15"), std::string::npos) << flip;
    const std::string lower = single(R"({"type":"resize"})");
    EXPECT_NE(lower.find("unknown variant `resize`"), std::string::npos);
    EXPECT_NE(lower.find("at line 1 column 17"), std::string::npos);
}

// Reads the document that holds every kind, checks a sample of its values, and then sends it
// through the writer and both document forms.
TEST(Document, WholeDocumentRoundTrip) {
    auto spec = PipelineSpec::read_json(kAllKinds);
    ASSERT_TRUE(spec.ok()) << spec.error().display();
    // The loop below expects the kind at index k to have the enum value k, so kAllKinds has to
    // list its outer transforms in enum order, one of each. A new kind needs an entry there at its
    // own place. Children inside the compositions are not counted.
    ASSERT_EQ(spec->transforms.size(), transforms::kKindCount);
    for (std::size_t k = 0; k < transforms::kKindCount; ++k)
        EXPECT_EQ(static_cast<std::size_t>(spec->transforms[k].kind()), k);
    EXPECT_EQ(spec->p, 0.75);
    ASSERT_TRUE(spec->bbox_params.has_value());
    EXPECT_EQ(spec->bbox_params->format, targets::BboxFormat::Coco);
    EXPECT_EQ(spec->bbox_params->max_accept_ratio, 3.0);
    EXPECT_FALSE(spec->bbox_params->clip);
    ASSERT_TRUE(spec->keypoint_params.has_value());
    EXPECT_EQ(spec->keypoint_params->format, targets::KeypointFormat::Xysa);
    EXPECT_TRUE(spec->keypoint_params->pixel_index_coords);

    // The source text cannot serve as the expected output, because it leaves defaults out and
    // writes numbers such as 4 without a fraction. Instead, the first written text must read back
    // to an equal document and be written again without a change.
    const std::string once = written(*spec);
    auto again = PipelineSpec::read_json(once);
    ASSERT_TRUE(again.ok()) << again.error().display();
    EXPECT_EQ(*again, *spec);
    EXPECT_EQ(written(*again), once);

    // The array form of the same document reads the same.
    const std::string p_key = ",\"p\":0.75,\"bbox_params\":";
    const std::string kp_key = ",\"keypoint_params\":";
    // The first bracket in the text opens the transform list, since transforms is the first key
    // written.
    const auto list_at = once.find('[');
    const auto p_at = once.rfind(p_key);
    const auto kp_at = once.rfind(kp_key);
    // Cuts the values out of {"transforms":L,"p":0.75,"bbox_params":B,"keypoint_params":K} and
    // joins them as [L,0.75,B,K]. Each length runs from the end of one key pattern to the start of
    // the next.
    std::string array_form = "[";
    array_form.append(once, list_at, p_at - list_at).append(",0.75,");
    array_form.append(once, p_at + p_key.size(), kp_at - p_at - p_key.size()).append(",");
    // The extra - 1 leaves out the closing brace of the document, which must not end up inside the
    // array.
    array_form.append(once, kp_at + kp_key.size(), once.size() - 1 - kp_at - kp_key.size());
    array_form.append("]");
    auto from_array = PipelineSpec::read_json(array_form);
    ASSERT_TRUE(from_array.ok()) << array_form << ": " << from_array.error().display();
    EXPECT_EQ(*from_array, *spec);
}

// Looks for inputs on which the reader breaks its own contract, without knowing which outcome a
// given text should have.
TEST(Document, DamagedDocumentsFailWithAPosition) {
    // Truncations and byte edits of a full document: each either reads (and
    // then writes back stably) or fails with a positioned message.
    std::mt19937_64 rng(20240611);
    // Mostly characters that mean something in JSON: brackets, quotes, escapes, digits, signs and
    // letters of the literals and of "type" and "Resize". Edits with these tend to reach deeper
    // checks than arbitrary bytes would.
    const std::string alphabet = "{}[],:\"\\ 0123456789.eE+-tfnulx\n\tTypeRsiz";
    const std::string base = kAllKinds;
    int read_ok = 0, failed = 0;
    for (int iter = 0; iter < 3000; ++iter) {
        std::string text = base;
        const int edits = 1 + static_cast<int>(rng() % 3);
        // Makes one to three edits. A truncation at index 0 empties the text, and the loop must
        // stop then, because the next index is taken modulo the size.
        for (int e = 0; e < edits && !text.empty(); ++e) {
            const std::size_t at = rng() % text.size();
            switch (rng() % 4) {
                case 0: text.resize(at); break;
                case 1: text[at] = alphabet[rng() % alphabet.size()]; break;
                case 2: text.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
                // Removes one to eight characters; erase stops at the end of the text when fewer
                // are left.
                case 3: text.erase(at, 1 + rng() % 8); break;
            }
        }
        auto spec = PipelineSpec::read_json(text);
        // An edit can leave a readable document, for example by changing a digit. It must then
        // survive a second trip unchanged. The comparison by value works because the reader
        // accepts no NaN, which would be unequal to itself.
        if (spec.ok()) {
            ++read_ok;
            const std::string once = written(*spec);
            auto again = PipelineSpec::read_json(once);
            ASSERT_TRUE(again.ok()) << text;
            EXPECT_EQ(*again, *spec) << text;
            EXPECT_EQ(written(*again), once) << text;
        } else {
            ++failed;
            EXPECT_FALSE(spec.error().message.empty()) << text;
            ASSERT_TRUE(spec.error().position.has_value()) << text << " -> " << spec.error().message;
            EXPECT_GE(spec.error().position->line, 1u);
        }
        // The single-transform reader on a slice of the same text never crashes.
        const std::size_t from = text.empty() ? 0 : rng() % text.size();
        auto t = Transform::from_json(std::string_view(text).substr(from));
        // Only a message is required here, since errors inside a record carry no position in this
        // reader.
        if (!t.ok()) {
            EXPECT_FALSE(t.error().message.empty());
        }
    }
    // Both outcomes must have occurred. If every damaged text were refused, the round-trip checks
    // in the loop would pass without having run.
    EXPECT_GT(failed, 0);
    EXPECT_GT(read_ok, 0);
}
