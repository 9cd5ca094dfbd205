// Link operations of the search trees and the red-black and AVL balancing.
#include "ubx/ext/tree.hpp"

namespace ubxc {

namespace {
using Node = tree_node_base;
constexpr std::int32_t kRed = rb_tree_balancier::RBTreeColor_RED;
constexpr std::int32_t kBlack = rb_tree_balancier::RBTreeColor_BLACK;

// An empty subtree counts as black, so the colour tests below need no separate null case.
bool isBlack(const Node* n) { return n == nullptr || n->balance_ == kBlack; }

// Puts y where x was under x's parent (or makes it the root).
void replaceChild(Node* x, Node* y, Node*& root) {
    // The root is tested first, because it is held in root and not looked up as a child of its
    // parent. This reads x->parent_, so it has to run before a caller changes that link, and it
    // leaves y->parent_ for the caller to set.
    if (x == root)
        root = y;
    else if (x == x->parent_->left_)
        x->parent_->left_ = y;
    else
        x->parent_->right_ = y;
}
}  // namespace

// The next node in order is the smallest one of the right subtree or, without such a subtree, the
// first ancestor that is reached from its left side.
Node* tree_node_base::increment(Node* x) {
    if (x->right_ != nullptr) return minimum_left(x->right_);
    Node* y = x->parent_;
    while (x == y->right_) {
        x = y;
        y = y->parent_;
    }
    // If the root has no right child and the end node above it points to the root with both
    // parent_ and right_, the loop climbs one step too far: x is then the end node and y the root.
    // The comparison notices this and returns x, the end position, instead of going back to the
    // root.
    return x->right_ != y ? y : x;
}

// Mirror of the climb in increment: the largest node of the left subtree, or else the first
// ancestor reached from its right side.
Node* tree_node_base::decrement(Node* x) {
    if (x->left_ != nullptr) return maximum_right(x->left_);
    Node* y = x->parent_;
    while (x == y->left_) {
        x = y;
        y = y->parent_;
    }
    return y;
}

// Needs a right child y. The left subtree of y sorts between x and y, so it can become the right
// subtree of x without changing the order. Balance values are not touched; the balancing code sets
// them around the call.
void tree_node_base::rotate_left(Node* x, Node*& root) {
    Node* y = x->right_;
    x->right_ = y->left_;
    if (y->left_ != nullptr) y->left_->parent_ = x;
    y->parent_ = x->parent_;
    // Has to come before x->parent_ is overwritten, since the old parent is found through it.
    replaceChild(x, y, root);
    y->left_ = x;
    x->parent_ = y;
}

// Mirror of rotate_left; needs a left child.
void tree_node_base::rotate_right(Node* x, Node*& root) {
    Node* y = x->left_;
    x->left_ = y->right_;
    if (y->right_ != nullptr) y->right_->parent_ = x;
    y->parent_ = x->parent_;
    replaceChild(x, y, root);
    y->right_ = x;
    x->parent_ = y;
}

// Takes z out of the tree and then uses its fields to report the gap: parent_ is the node above
// the gap, right_ the node that moved into it (may be null), and balance_ the value that belonged
// to the vacated position. The result tells whether the right side of that parent got shorter.
// Both erase rebalancers start from these values.
bool tree_node_base::relink_for_erase(Node* z, Node*& root, Node*& leftmost, Node*& rightmost) {
    bool rightSide;
    if (z->left_ != nullptr && z->right_ != nullptr) {
        // Two children: the successor y takes z's place.
        Node* y = minimum_left(z->right_);
        // The successor has no left child, so at most this right child has to be moved up when y
        // leaves its place.
        Node* x = y->right_;
        Node* xParent;
        z->left_->parent_ = y;
        y->left_ = z->left_;
        // Deeper down, y is the left child of its parent, so x goes there and y takes over the
        // whole right subtree of z. If y is the direct right child of z, it keeps its own right
        // subtree and becomes the parent of the gap itself.
        if (y != z->right_) {
            xParent = y->parent_;
            if (x != nullptr) x->parent_ = xParent;
            xParent->left_ = x;
            y->right_ = z->right_;
            z->right_->parent_ = y;
            rightSide = false;
        } else {
            xParent = y;
            rightSide = true;
        }
        replaceChild(z, y, root);
        // y takes over the colour or balance of the position it moves to, while z carries away the
        // one of the position that disappeared. leftmost and rightmost stay valid here, because a
        // node with two children is neither the first nor the last.
        std::swap(y->balance_, z->balance_);
        y->parent_ = z->parent_;
        z->parent_ = xParent;
        z->right_ = x;
        z->left_ = y;
        return rightSide;
    }
    // At most one child is left in this branch; x is null when z is a leaf.
    Node* x = z->left_ != nullptr ? z->left_ : z->right_;
    Node* xParent = z->parent_;
    if (x != nullptr) x->parent_ = xParent;
    if (z == root) {
        root = x;
        rightSide = true;
    } else if (z == xParent->left_) {
        xParent->left_ = x;
        rightSide = false;
    } else {
        xParent->right_ = x;
        rightSide = true;
    }
    // With z first in order it has no left child, so the new first node is the smallest below its
    // right child or, if z was a leaf, its parent. This reads the child links of z and therefore
    // comes before they are overwritten below.
    if (leftmost == z) leftmost = z->right_ != nullptr ? minimum_left(x) : xParent;
    if (rightmost == z) rightmost = z->left_ != nullptr ? maximum_right(x) : xParent;
    z->parent_ = xParent;
    z->right_ = x;
    z->left_ = nullptr;
    return rightSide;
}

// Expects x to be linked in already. Painting it red keeps the number of black nodes equal on
// every path, so the one rule that can be broken is that a red node has no red child. Since the
// root is black, a red parent has a parent of its own and g exists.
void rb_tree_balancier::rebalance(Node* x, Node*& root) {
    x->balance_ = kRed;
    while (x != root && x->parent_->balance_ == kRed) {
        Node* p = x->parent_;
        Node* g = p->parent_;
        if (p == g->left_) {
            Node* u = g->right_;
            // With a red uncle, recolouring is enough at this level: g passes its black down to
            // both children. g is now red and may clash with its own parent, so the check goes on
            // from there.
            if (u != nullptr && u->balance_ == kRed) {
                p->balance_ = kBlack;
                u->balance_ = kBlack;
                g->balance_ = kRed;
                x = g;
            } else {
                // An inner child is first rotated to the outside, so that the single rotation
                // below works for both shapes. x then names the former parent, now the lower of
                // the two red nodes.
                if (x == p->right_) {
                    x = p;
                    tree_node_base::rotate_left(x, root);
                }
                x->parent_->balance_ = kBlack;
                x->parent_->parent_->balance_ = kRed;
                tree_node_base::rotate_right(x->parent_->parent_, root);
            }
        } else {
            Node* u = g->left_;
            if (u != nullptr && u->balance_ == kRed) {
                p->balance_ = kBlack;
                u->balance_ = kBlack;
                g->balance_ = kRed;
                x = g;
            } else {
                if (x == p->left_) {
                    x = p;
                    tree_node_base::rotate_right(x, root);
                }
                // Inserting 10, 20, 30 gets here with x = 30: 20 turns black, 10 turns red, and
                // the left rotation about 10 puts 20 on top of two red children. The parent of x
                // is then black and the loop ends.
                x->parent_->balance_ = kBlack;
                x->parent_->parent_->balance_ = kRed;
                tree_node_base::rotate_left(x->parent_->parent_, root);
            }
        }
    }
    // The recolouring can reach the root and leave it red; blackening it adds one black node to
    // every path alike.
    root->balance_ = kBlack;
}

void rb_tree_balancier::rebalance_for_erase(Node* z, Node*& root, Node*& leftmost,
                                            Node*& rightmost) {
    tree_node_base::relink_for_erase(z, root, leftmost, rightmost);
    // z now holds the colour that left the tree. Losing a red node changes no black count.
    if (z->balance_ == kRed) return;
    Node* x = z->right_;
    Node* xParent = z->parent_;
    // Paths through x are one black node short. x may be null, which is why its parent is tracked
    // separately. A red x ends the loop, as painting it black makes up for the loss.
    while (x != root && isBlack(x)) {
        if (x == xParent->left_) {
            // The sibling is not null: its side has at least one more black node than the side of
            // x.
            Node* w = xParent->right_;
            // A red sibling is rotated above the parent, which gives x a black sibling and leads
            // to one of the cases below.
            if (w->balance_ == kRed) {
                w->balance_ = kBlack;
                xParent->balance_ = kRed;
                tree_node_base::rotate_left(xParent, root);
                w = xParent->right_;
            }
            // Making the sibling red shortens its side too, so the shortage now belongs to the
            // whole subtree and moves up to the parent.
            if (isBlack(w->left_) && isBlack(w->right_)) {
                w->balance_ = kRed;
                x = xParent;
                xParent = xParent->parent_;
            } else {
                // Only the near child is red, so it is rotated to the far side, where the final
                // rotation needs it.
                if (isBlack(w->right_)) {
                    w->left_->balance_ = kBlack;
                    w->balance_ = kRed;
                    tree_node_base::rotate_right(w, root);
                    w = xParent->right_;
                }
                // The sibling replaces the parent and keeps its colour, while the black parent
                // fills the gap on the side of x and the blackened far child makes up for the
                // sibling. All counts are right again, so the loop can stop.
                w->balance_ = xParent->balance_;
                xParent->balance_ = kBlack;
                if (w->right_ != nullptr) w->right_->balance_ = kBlack;
                tree_node_base::rotate_left(xParent, root);
                break;
            }
        } else {
            Node* w = xParent->left_;
            if (w->balance_ == kRed) {
                w->balance_ = kBlack;
                xParent->balance_ = kRed;
                tree_node_base::rotate_right(xParent, root);
                w = xParent->left_;
            }
            if (isBlack(w->right_) && isBlack(w->left_)) {
                w->balance_ = kRed;
                x = xParent;
                xParent = xParent->parent_;
            } else {
                if (isBlack(w->left_)) {
                    w->right_->balance_ = kBlack;
                    w->balance_ = kRed;
                    tree_node_base::rotate_left(w, root);
                    w = xParent->left_;
                }
                w->balance_ = xParent->balance_;
                xParent->balance_ = kBlack;
                if (w->left_ != nullptr) w->left_->balance_ = kBlack;
                tree_node_base::rotate_right(xParent, root);
                break;
            }
        }
    }
    if (x != nullptr) x->balance_ = kBlack;
}

namespace {
// kLeft and kRight name the deeper side of a node; kAvlHead marks the node above the root, where
// the climb after an erase ends.
constexpr std::int32_t kEqual = avl_tree_balancier::AVLTreeEqual;
constexpr std::int32_t kLeft = avl_tree_balancier::AVLTreeLeft;
constexpr std::int32_t kRight = avl_tree_balancier::AVLTreeRight;
constexpr std::int32_t kAvlHead = avl_tree_balancier::AVLTreeHead;

// The insertion rebalancing checks every balance value it reads.
void checkBalance(bool valid, std::int32_t value, int line, const char* check) {
    if (!valid) impl::throwWrongBalance(line, value, check);
}
}  // namespace

// Walks up from the new leaf x. On each round the subtree at x has just become one level taller.
// The walk ends at a parent that absorbs the growth, after one rotation step, or at the root.
void avl_tree_balancier::rebalance(Node* x, Node*& root) {
    x->balance_ = kEqual;
    while (x != root) {
        Node* p = x->parent_;
        if (x == p->left_) {
            if (p->balance_ == kEqual) {
                p->balance_ = kLeft;
                x = p;
                continue;
            }
            // The new level fills the shorter side, so the height of p is unchanged and nothing
            // above is affected.
            if (p->balance_ == kRight) {
                p->balance_ = kEqual;
                return;
            }
            checkBalance(p->balance_ == kLeft, p->balance_, 419, "left subtree check");
            if (x->balance_ == kLeft) {
                // Both lean left, so one rotation restores the height the subtree had before the
                // insertion.
                tree_node_base::rotate_right(p, root);
                p->balance_ = kEqual;
                x->balance_ = kEqual;
                return;
            }
            checkBalance(x->balance_ == kRight, x->balance_, 414, "left son");
            // x leans inward, so its inner child g is lifted above both x and p. For 30, 10, 20
            // this is p = 30, x = 10, g = 20, and 20 ends up on top with both others level.
            Node* g = x->right_;
            const std::int32_t gb = g->balance_;
            tree_node_base::rotate_left(x, root);
            tree_node_base::rotate_right(p, root);
            if (gb == kEqual) {
                p->balance_ = kEqual;
                x->balance_ = kEqual;
            } else if (gb == kRight) {
                x->balance_ = kLeft;
                g->balance_ = kEqual;
                p->balance_ = kEqual;
            } else {
                checkBalance(gb == kLeft, gb, 409, "right grandson");
                g->balance_ = kEqual;
                x->balance_ = kEqual;
                p->balance_ = kRight;
            }
            return;
        }
        if (p->balance_ == kEqual) {
            p->balance_ = kRight;
            x = p;
            continue;
        }
        if (p->balance_ == kLeft) {
            p->balance_ = kEqual;
            return;
        }
        checkBalance(p->balance_ == kRight, p->balance_, 476, "right subtree check");
        if (x->balance_ == kRight) {
            tree_node_base::rotate_left(p, root);
            p->balance_ = kEqual;
            x->balance_ = kEqual;
            return;
        }
        checkBalance(x->balance_ == kLeft, x->balance_, 471, "right son");
        Node* g = x->left_;
        const std::int32_t gb = g->balance_;
        tree_node_base::rotate_right(x, root);
        tree_node_base::rotate_left(p, root);
        if (gb == kEqual) {
            p->balance_ = kEqual;
            x->balance_ = kEqual;
        } else if (gb == kRight) {
            g->balance_ = kEqual;
            x->balance_ = kEqual;
            p->balance_ = kLeft;
        } else {
            checkBalance(gb == kLeft, gb, 466, "left grandson");
            x->balance_ = kRight;
            g->balance_ = kEqual;
            p->balance_ = kEqual;
        }
        return;
    }
}

void avl_tree_balancier::rebalance_for_erase(Node* z, Node*& root, Node*& leftmost,
                                             Node*& rightmost) {
    // From here on, p is the node whose side given by rightSide has lost a level.
    bool rightSide = tree_node_base::relink_for_erase(z, root, leftmost, rightmost);
    Node* p = z->parent_;
    // Continues one level up from n, whose subtree lost a level.
    auto climbFrom = [&](Node* n) {
        rightSide = n == n->parent_->right_;
        p = n->parent_;
    };
    for (;;) {
        // The head also ends the case where the root itself was removed, so the side reported for
        // it does not matter.
        if (p->balance_ == kAvlHead) return;
        // One side is now shorter but the other keeps the height of p, so the ancestors see no
        // change.
        if (p->balance_ == kEqual) {
            p->balance_ = rightSide ? kLeft : kRight;
            return;
        }
        if ((p->balance_ == kRight && rightSide) || (p->balance_ == kLeft && !rightSide)) {
            p->balance_ = kEqual;
            climbFrom(p);
            continue;
        }
        if (p->balance_ == kRight) {  // left side shortened: right is two higher
            Node* s = p->right_;
            // With a level sibling the rotated subtree is as tall as before the erase, so the
            // climb stops. In the other two rotation cases it is one level lower and the climb
            // continues from its new top.
            if (s->balance_ == kEqual) {
                tree_node_base::rotate_left(p, root);
                p->balance_ = kRight;
                s->balance_ = kLeft;
                return;
            }
            if (s->balance_ == kRight) {
                tree_node_base::rotate_left(p, root);
                p->balance_ = kEqual;
                s->balance_ = kEqual;
                climbFrom(s);
                continue;
            }
            Node* g = s->left_;
            const std::int32_t gb = g->balance_;
            tree_node_base::rotate_right(s, root);
            tree_node_base::rotate_left(p, root);
            // p receives the left subtree of g and s the right one; the one given the shorter
            // subtree leans away from it.
            p->balance_ = gb == kRight ? kLeft : kEqual;
            s->balance_ = gb == kLeft ? kRight : kEqual;
            g->balance_ = kEqual;
            climbFrom(g);
            continue;
        }
        Node* s = p->left_;  // right side shortened: left is two higher
        if (s->balance_ == kEqual) {
            tree_node_base::rotate_right(p, root);
            p->balance_ = kLeft;
            s->balance_ = kRight;
            return;
        }
        if (s->balance_ == kLeft) {
            tree_node_base::rotate_right(p, root);
            p->balance_ = kEqual;
            s->balance_ = kEqual;
            climbFrom(s);
            continue;
        }
        Node* g = s->right_;
        const std::int32_t gb = g->balance_;
        tree_node_base::rotate_left(s, root);
        tree_node_base::rotate_right(p, root);
        // Mirrored: here s receives the left subtree of g and p the right one.
        s->balance_ = gb == kRight ? kLeft : kEqual;
        p->balance_ = gb == kLeft ? kRight : kEqual;
        g->balance_ = kEqual;
        climbFrom(g);
    }
}

}  // namespace ubxc
