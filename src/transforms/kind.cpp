// Kind names and the probability shared by every record.
#include "records.h"

namespace vorns_core::transforms {

std::string_view kind_name(Kind k) {
    static constexpr std::string_view names[kKindCount] = {
        "Compose", "OneOf", "SomeOf", "Sequential", "HorizontalFlip", "VerticalFlip",
        "Transpose", "RandomRotate90", "RandomCrop", "CenterCrop", "RandomResizedCrop", "Resize",
        "LongestMaxSize", "SmallestMaxSize", "PadIfNeeded", "Rotate", "Affine",
        "ShiftScaleRotate", "Perspective", "ElasticTransform", "ColorJitter",
        "RandomBrightnessContrast", "HueSaturationValue", "RandomGamma", "CLAHE", "GaussNoise",
        "ToGray", "CoarseDropout", "Normalize", "GaussianBlur",
    };
    return names[static_cast<std::size_t>(k)];
}

double Transform::p() const {
    return std::visit([](const auto& r) { return r.p; }, record);
}

}  // namespace vorns_core::transforms
