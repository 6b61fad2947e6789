#pragma once

#include "protocol/correction_msgs.h"
#include "protocol/word_msgs.h"

// Short names of the word, pronunciation, alternates and correction layouts,
// shared by the files that describe those messages field by field.
namespace word_msg_names {
namespace qw = tq_query_word_msg;
namespace qwr = tq_query_word_reply_msg;
namespace wl = tq_word_list_reply_msg;
namespace qaw = tq_query_added_words_msg;
namespace qsp = tq_query_spelling_msg;
namespace ac = tq_auto_complete_msg;
namespace pr = tq_pronunciation_msg;
namespace prr = tq_pronunciation_reply_msg;
namespace qps = tq_query_pronunciations_msg;
namespace qpsr = tq_query_pronunciations_reply_msg;
namespace qp = tq_query_pronunciation_msg;
namespace qpr = tq_query_pronunciation_reply_msg;
namespace qa = tq_query_alternates_msg;
namespace qar = tq_query_alternates_reply_msg;
namespace pa = tq_query_phrase_alternatives_reply_msg;
namespace wc = tq_word_correction_msg;
namespace wcr = tq_word_correction_reply_msg;
namespace ct = tq_correct_text_msg;
}  // namespace word_msg_names
