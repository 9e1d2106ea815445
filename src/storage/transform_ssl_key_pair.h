// SSL key pairs store every key of their file percent-encoded (the
// encoding of table primary keys), values untouched.
#pragma once

#include "storage/resource_config.h"

namespace vorn {

class ResourceConfigSslKeysKVTransform : public KeyValueTransform {
  public:
    // Each key is replaced by its decoded form ("%XX" gives the byte), its
    // value moving with it. Should two stored keys decode to the same
    // text, the one stored in decoded form already wins (it is what the
    // writer produces for a key that needs no encoding).
    void AfterRead(StorageTable& table) const override;
    // Each key is replaced by its encoded form.
    void BeforeWrite(StorageTable& table) const override;
};

}  // namespace vorn
